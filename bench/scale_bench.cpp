// Speed and quality of scaleARGB8888 against libswscale's Lanczos on a 6000 x 4000 photo-like
// picture: the two-step thumbnail path (via 160 x 160) and plain downscales. Quality is the PSNR
// of each result against a double-precision Lanczos of the same steps (whole picture and the
// two-pixel border ring, where edge handling shows) and the largest error.
//
// Usage: scale_bench [repeats]
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/VectorImage.h"
#include "platform/graphics/VectorImageDetail.h"

namespace {

// Puts two scalers through the same jobs and scores both against a slow one in double precision.
// For each job the reference runs once through all the steps without rounding; the two scalers
// pass 8-bit pictures from step to step. The timed runs leave their last picture in buffers made
// beforehand, and that picture is then measured, so timing has to come first. Image and Plane
// share one packed four-channel index, while frames can have padded rows and are copied row by
// row.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // ARGB, rows of w * 4
    Image() = default;
    Image(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height) * 4) {}
    // A view of px, not a copy, so the image must stay alive and unresized while it is used.
    // Height comes before width, and the last value is the row length in bytes.
    tl::ImageBuffer buffer() { return tl::ImageBuffer{px.data(), size_t(h), size_t(w), size_t(w) * 4}; }
};

// Noise is computed from the pixel's position instead of drawn from a generator, so rows filled in
// parallel give the same picture in whatever order they run.
uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Smooth gradients, sensor-like noise, hard-edged shapes and a band of fine stripes (which alias
// badly under a filter that does not average every source pixel).
Image photoLike(int w, int h) {
    Image img(w, h);
    tbb::parallel_for(0, h, [&](int y) {
        uint8_t* row = img.px.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            double r = 60 + 120 * u + 40 * std::sin(7 * v);
            double g = 90 + 80 * v + 30 * std::cos(5 * u + 3 * v);
            double b = 150 - 100 * u * v;
            const double dx = x - 0.3 * w, dy = y - 0.45 * h;
            // The radius is the square root of 0.04, times w: 1200 pixels at a width of 6000.
            if (dx * dx + dy * dy < 0.04 * w * w) r = 250, g = 40, b = 30;           // disc
            if (x > 0.6 * w && x < 0.8 * w + 0.1 * y && y > 0.2 * h && y < 0.7 * h)  // slanted block
                r = 10, g = 20, b = 25;
            if (y > 0.8 * h && y < 0.9 * h) {  // stripes of period 3
                // One bright column in three averages (245 + 15 + 15) / 3, about 92, which is the
                // level a filter that weighs every source pixel tends to when shrinking far.
                const bool on = (x % 3) == 0;
                r = g = b = on ? 245 : 15;
            }
            // Set after the stripes, so the frame also covers their left end.
            if (x < 7 || y < 5) r = 255, g = 255, b = 0;  // bright frame at the picture's corner edges
            // 7919 is larger than the 6000 columns, so no two pixels hash the same input. The
            // result lies between -12 and 12 and is added to all three colours alike, which makes
            // the noise grey.
            const int noise = int(hash32(uint32_t(y) * 7919u + uint32_t(x)) % 25) - 12;
            row[4 * x + 0] = 255;
            row[4 * x + 1] = uint8_t(std::clamp(int(r) + noise, 0, 255));
            row[4 * x + 2] = uint8_t(std::clamp(int(g) + noise, 0, 255));
            row[4 * x + 3] = uint8_t(std::clamp(int(b) + noise, 0, 255));
        }
    });
    return img;
}

// --- reference: separable Lanczos in double, clamp-to-edge, kernel stretched when downscaling ---

struct Taps {
    // Source index that w[0] belongs to; w[k] weighs sample first + k, and the whole run lies
    // inside the axis.
    int first;
    std::vector<double> w;
};

std::vector<Taps> referenceAxis(int inN, int outN, double a) {
    std::vector<Taps> taps{size_t(outN)};
    // Shrinking widens the kernel so that it takes in all source samples: 6000 to 160 gives a
    // scale of 37.5 and, with a = 3, a support of 112.5 samples on each side. Enlarging keeps the
    // stretch at 1.
    const double scale = double(inN) / outN, stretch = std::max(1.0, scale), support = a * stretch;
    for (int i = 0; i < outN; ++i) {
        // Matches pixel centres, not corners: at a scale of 37.5 output 0 is centred on source
        // position 18.25. Without the halves the result would be shifted against the source.
        const double c = (i + 0.5) * scale - 0.5;
        const int lo = int(std::floor(c - support)), hi = int(std::ceil(c + support));
        const int first = std::clamp(lo, 0, inN - 1), last = std::clamp(hi, 0, inN - 1);
        std::vector<double> w(size_t(last - first + 1), 0.0);
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            const double x = std::fabs((j - c) / stretch);
            double k = 0;
            // The formula below would divide zero by zero at the centre, where the kernel's limit
            // is 1.
            if (x < 1e-12) k = 1;
            else if (x < a) {
                const double px = std::numbers::pi * x;
                k = a * std::sin(px) * std::sin(px / a) / (px * px);
            }
            // Weights beyond an edge are added to the edge sample, as if it were repeated
            // outwards. For output 0 in the example above lo is -95, so the weights of -95 to -1
            // all land on sample 0.
            w[size_t(std::clamp(j, first, last) - first)] += k;
            sum += k;
        }
        // A kernel sampled at whole positions does not add up to exactly 1; dividing by the sum
        // keeps flat areas at their level.
        for (double& k : w) k /= sum;
        taps[size_t(i)] = {first, std::move(w)};
    }
    return taps;
}

struct Plane {  // w x h x 4 doubles
    int w = 0, h = 0;
    std::vector<double> v;
};

Plane toPlane(const Image& img) {
    Plane p{img.w, img.h, std::vector<double>(img.px.begin(), img.px.end())};
    return p;
}

// Scales across first, into a plane of outW x src.h, then down. Nothing is rounded or clamped in
// between, so overshoot from the kernel's negative lobes is carried on until measure clamps it.
Plane referenceScale(const Plane& src, int outW, int outH) {
    const auto hx = referenceAxis(src.w, outW, 3.0), vy = referenceAxis(src.h, outH, 3.0);
    Plane mid{outW, src.h, std::vector<double>(size_t(outW) * size_t(src.h) * 4)};
    tbb::parallel_for(0, src.h, [&](int y) {
        for (int x = 0; x < outW; ++x)
            for (int c = 0; c < 4; ++c) {
                double s = 0;
                const Taps& t = hx[size_t(x)];
                for (size_t k = 0; k < t.w.size(); ++k) s += t.w[k] * src.v[(size_t(y) * size_t(src.w) + size_t(t.first) + k) * 4 + size_t(c)];
                mid.v[(size_t(y) * size_t(outW) + size_t(x)) * 4 + size_t(c)] = s;
            }
    });
    Plane out{outW, outH, std::vector<double>(size_t(outW) * size_t(outH) * 4)};
    // Each output row reads many rows of mid; that works because the first parallel_for returns
    // only when all of them are written.
    tbb::parallel_for(0, outH, [&](int y) {
        const Taps& t = vy[size_t(y)];
        for (int x = 0; x < outW; ++x)
            for (int c = 0; c < 4; ++c) {
                double s = 0;
                for (size_t k = 0; k < t.w.size(); ++k) s += t.w[k] * mid.v[((size_t(t.first) + k) * size_t(outW) + size_t(x)) * 4 + size_t(c)];
                out.v[(size_t(y) * size_t(outW) + size_t(x)) * 4 + size_t(c)] = s;
            }
    });
    return out;
}

struct Quality {
    double psnr, borderPsnr, maxError;
};

// Colour channels only (alpha is 255 everywhere). The reference is clamped as any 8-bit result is.
Quality measure(const Image& got, const Plane& ref) {
    double se = 0, seBorder = 0, worst = 0;
    size_t n = 0, nBorder = 0;
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x) {
            // The ring includes the corners; a picture four pixels wide or high, or less, is all
            // border.
            const bool border = x < 2 || y < 2 || x >= got.w - 2 || y >= got.h - 2;
            for (int c = 1; c < 4; ++c) {
                const size_t i = (size_t(y) * size_t(got.w) + size_t(x)) * 4 + size_t(c);
                // Both pictures are indexed with the size of got, so ref must have the same width
                // and height.
                const double d = got.px[i] - std::clamp(ref.v[i], 0.0, 255.0);
                se += d * d;
                ++n;
                worst = std::max(worst, std::fabs(d));
                if (border) seBorder += d * d, ++nBorder;
            }
        }
    // An exact match would give infinity, so it is shown as 99. A mean squared error of 1 gives
    // about 48.1 dB.
    auto psnr = [](double mse) { return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse); };
    return {psnr(se / double(n)), psnr(seBorder / double(std::max<size_t>(nBorder, 1))), worst};
}

// --- libswscale -----------------------------------------------------------------------------

struct SwsStep {
    SwsContext* ctx = nullptr;
    AVFrame* src = nullptr;
    AVFrame* dst = nullptr;
};

AVFrame* argbFrame(int w, int h) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_ARGB;
    f->width = w;
    f->height = h;
    // Format and size must be set before this call. An alignment of 0 leaves the choice to the
    // library, so a row may be longer than w * 4 bytes.
    if (av_frame_get_buffer(f, 0) < 0) {
        std::fprintf(stderr, "av_frame_get_buffer failed\n");
        std::exit(1);
    }
    return f;
}

SwsStep makeSwsStep(int sw, int sh, int dw, int dh, int flags, int threads) {
    SwsStep s;
    s.ctx = sws_alloc_context();
    // The options have to be set before sws_init_context, which builds the filters from them. The
    // thread count is the reason for this route: sws_getContext has no parameter for it.
    av_opt_set_int(s.ctx, "srcw", sw, 0);
    av_opt_set_int(s.ctx, "srch", sh, 0);
    av_opt_set_int(s.ctx, "src_format", AV_PIX_FMT_ARGB, 0);
    av_opt_set_int(s.ctx, "dstw", dw, 0);
    av_opt_set_int(s.ctx, "dsth", dh, 0);
    av_opt_set_int(s.ctx, "dst_format", AV_PIX_FMT_ARGB, 0);
    av_opt_set_int(s.ctx, "sws_flags", flags, 0);
    av_opt_set_int(s.ctx, "threads", threads, 0);
    if (sws_init_context(s.ctx, nullptr, nullptr) < 0) {
        std::fprintf(stderr, "sws_init_context failed\n");
        std::exit(1);
    }
    s.src = argbFrame(sw, sh);
    s.dst = argbFrame(dw, dh);
    return s;
}

// Freeing a frame drops only its own reference, so a buffer that one step's dst shares with the
// next step's src goes with the last of them.
void freeSwsStep(SwsStep& s) {
    sws_freeContext(s.ctx);
    av_frame_free(&s.src);
    av_frame_free(&s.dst);
}

void copyIntoFrame(const Image& img, AVFrame* f) {
    // Row by row, because the frame's linesize can exceed the packed row of the image.
    for (int y = 0; y < img.h; ++y)
        std::memcpy(f->data[0] + size_t(y) * size_t(f->linesize[0]), img.px.data() + size_t(y) * size_t(img.w) * 4, size_t(img.w) * 4);
}

Image copyFromFrame(const AVFrame* f) {
    Image img(f->width, f->height);
    for (int y = 0; y < img.h; ++y)
        std::memcpy(img.px.data() + size_t(y) * size_t(img.w) * 4, f->data[0] + size_t(y) * size_t(f->linesize[0]), size_t(img.w) * 4);
    return img;
}

// --- timing ---------------------------------------------------------------------------------

// Best of `repeats` runs, in seconds.
double bestTime(int repeats, const std::function<void()>& run) {
    run();  // warm up: page in the buffers, start the threads
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        // The minimum is kept because other work on the machine can only add time to a run.
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

struct Size {
    int w, h;
};

struct Job {
    const char* name;
    std::vector<Size> steps;  // after the 6000 x 4000 source
};

// The rate counts source pixels whatever the steps are: 24 megapixels in 12 ms is 2000 MP/s.
void report(const char* who, double seconds, double sourceMp, const Quality& q) {
    std::printf("    %-34s %8.2f ms %9.1f MP/s   PSNR %6.2f dB  border %6.2f dB  max err %5.1f\n", who, seconds * 1e3,
                sourceMp / seconds, q.psnr, q.borderPsnr, q.maxError);
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // hardware_concurrency may answer 0 when the count is unknown.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    constexpr int kW = 6000, kH = 4000;
    std::printf("scale_bench: %dx%d photo-like source, best of %d, %d hardware threads, our kernels: %s\n", kW, kH, repeats,
                cores, tl::detail::fastestScaleKernels());
    Image src = photoLike(kW, kH);
    const Plane srcPlane = toPlane(src);
    const double sourceMp = double(kW) * kH / 1e6;

    const std::vector<Job> jobs = {
        {"two-step 6000x4000 -> 160x160 -> 80x80", {{160, 160}, {80, 80}}},
        {"two-step 6000x4000 -> 160x160 -> 40x30", {{160, 160}, {40, 30}}},
        {"6000x4000 -> 160x160", {{160, 160}}},
        {"6000x4000 -> 1200x800", {{1200, 800}}},
        {"6000x4000 -> 3000x2000", {{3000, 2000}}},
    };

    struct SwsVariant {
        const char* name;
        int flags;
    };
    const SwsVariant variants[] = {
        {"SWS_LANCZOS", SWS_LANCZOS},
        {"SWS_LANCZOS|ACCURATE_RND|FULL_CHR", SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP},
    };

    for (const Job& job : jobs) {
        std::printf("\n%s\n", job.name);
        // Reference: the same steps in double precision, without rounding in between.
        Plane ref = srcPlane;
        for (const Size& s : job.steps) ref = referenceScale(ref, s.w, s.h);

        // Ours, with all threads and with one.
        std::vector<Image> stages;
        // Allocated here so that the timed runs do not pay for it.
        for (const Size& s : job.steps) stages.emplace_back(s.w, s.h);
        // Starts from src on every run and makes each stage's output the next one's input, so
        // repeated runs do the same work.
        auto runOurs = [&] {
            tl::ImageBuffer in = src.buffer();
            for (Image& st : stages) {
                if (tl::scaleARGB8888(in, st.buffer()) != tl::kImageNoError) std::fprintf(stderr, "scale failed\n");
                in = st.buffer();
            }
        };
        const double tOurs = bestTime(repeats, runOurs);
        const Quality qOurs = measure(stages.back(), ref);
        double tOurs1 = 0;
        {
            // The limit holds for all TBB work until this object is destroyed at the end of the
            // block, so the call has to stay inside it.
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            tOurs1 = bestTime(std::max(1, repeats / 2), runOurs);
        }
        report("ours (Lanczos-3), all threads", tOurs, sourceMp, qOurs);
        report("ours (Lanczos-3), 1 thread", tOurs1, sourceMp, qOurs);

        for (const SwsVariant& v : variants) {
            for (int threads : {cores, 1}) {
                std::vector<SwsStep> steps;
                int w = kW, h = kH;
                for (const Size& s : job.steps) {
                    steps.push_back(makeSwsStep(w, h, s.w, s.h, v.flags, threads));
                    w = s.w, h = s.h;
                }
                // Once is enough: runSws replaces the source frame of later steps only, so the
                // first one keeps the picture through all repeats.
                copyIntoFrame(src, steps.front().src);
                auto runSws = [&] {
                    for (size_t i = 0; i < steps.size(); ++i) {
                        if (i > 0) {
                            // The next step reads the previous step's output as it is.
                            av_frame_unref(steps[i].src);
                            // Shares the buffer instead of copying pixels. av_frame_ref needs an
                            // empty destination, hence the unref before it; on the first run that
                            // also releases the buffer made by argbFrame.
                            av_frame_ref(steps[i].src, steps[i - 1].dst);
                        }
                        if (sws_scale_frame(steps[i].ctx, steps[i].dst, steps[i].src) < 0) std::fprintf(stderr, "sws failed\n");
                    }
                };
                const double t = bestTime(threads == 1 ? std::max(1, repeats / 2) : repeats, runSws);
                // Copies the last result out while the frames still exist; they are freed only
                // after the report.
                const Quality q = measure(copyFromFrame(steps.back().dst), ref);
                const std::string name = std::string(v.name) + (threads == 1 ? ", 1 thread" : ", all threads");
                report(name.c_str(), t, sourceMp, q);
                for (SwsStep& s : steps) freeSwsStep(s);
            }
        }
    }
    return 0;
}
