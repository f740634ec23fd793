/*
 * Compares two records by the full-size path when set, otherwise the listed path, without regard
 * to case.
 */
#include "library/TLIPhotoFileRec.h"

#include "platform/foundation/CaseFold.h"

namespace tl {

int TLIPhotoFileRec::compareFileNames(const TLIPhotoFileRec& other) const {
    static const std::string kNone;
    const auto& a = actualPicFileName();
    const auto& b = other.actualPicFileName();
    return compareCaseInsensitive(a ? *a : kNone, b ? *b : kNone);
}

} // namespace tl
