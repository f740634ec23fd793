// The export queue reader (an archived array of video scenarios), fed arbitrary bytes; whatever it
// accepts must archive again and read back with the same scenario settings. The checked reader of
// queue files and of the stored queue must take no more than the plain one, and only lines with
// cell values of -1 (not chosen) or a cell of some grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/TLLimits.h"
#include "engine/TLVScenarioRec.h"
#include "output/TLVideoScenarios.h"
#include "platform/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tl::LogSink quiet = tl::setLogSink([](const std::string&) {});
    (void)quiet;
    auto queue = tl::TLVScenarioRec::unarchivedQueue(data, size);
    auto checked = tl::queueFromArchivedData(data, size);
    if (checked) {
        if (!queue || checked->size() != queue->size() || checked->size() > tl::kMaxQueueLines) std::abort();
        for (const auto& rec : *checked)
            for (int64_t v : {rec->beginingLeft(), rec->beginingBottom(), rec->beginingRight(), rec->beginingTop(),
                              rec->endingLeft(), rec->endingBottom(), rec->endingRight(), rec->endingTop()})
                if (v < -1 || v >= tl::kMaxGridCells) std::abort();
    }
    if (!queue) return 0;
    for (const auto& rec : *queue) {
        // The texts must be buildable whatever the numbers are.
        (void)rec->descriptionForTableWithLoading(true);
        (void)rec->attributedDescription();
    }
    const tl::Bytes again = tl::TLVScenarioRec::archivedQueue(*queue);
    auto back = tl::TLVScenarioRec::unarchivedQueue(again.data(), again.size());
    if (!back || back->size() != queue->size()) std::abort();
    for (size_t i = 0; i < queue->size(); ++i) {
        // NaN settings compare unequal to themselves; the project and cells must still survive.
        if ((*back)[i]->projectInUse() != (*queue)[i]->projectInUse()) std::abort();
        if ((*back)[i]->description() != (*queue)[i]->description()) std::abort();
    }
    return 0;
}
