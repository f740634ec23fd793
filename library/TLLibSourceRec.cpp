/*
 * Saves a source row to a keyed archive, restores it, and prints it for the log. The encoder and
 * decoder must agree on each key and its type, and the registered name must match
 * archiveClassName.
 */
#include "library/TLLibSourceRec.h"

#include "platform/foundation/StringFormat.h"

namespace tl {
namespace {

// Runs during static initialisation, so the class name is known before main starts.
const bool kRegistered = [] {
    registerArchiveClass("TLLibSourceRec", [](KeyedUnarchiver& coder) -> ArchivablePtr {
        return TLLibSourceRec::initWithCoder(coder);
    });
    return true;
}();

// The pointer belongs to the string passed in and is good only while that string is unchanged.
const char* orNil(const std::optional<std::string>& s) { return s ? s->c_str() : "(null)"; }

} // namespace

std::string TLLibSourceRec::description() const {
    return stringWithFormat("\nSrc Type:%d\nPath:%s\nAlbum Name:%s\nAlbum Type:%s\nAlbum ID:%d\nImages:%d", sourceType_,
                            orNil(libraryPath_), orNil(albumName_), orNil(albumType_), albumId_, itemsCount_);
}

void TLLibSourceRec::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeInt32(sourceType_, "sourceType");
    coder.encodeString(libraryPath_, "libraryPath");
    coder.encodeString(albumName_, "albumName");
    coder.encodeString(albumType_, "albumType");
    coder.encodeInt32(albumId_, "albumId");
    coder.encodeInt32(itemsCount_, "itemsCount");
    coder.encodeBool(withSubfolders_, "withSubfolders");
}

std::shared_ptr<TLLibSourceRec> TLLibSourceRec::initWithCoder(KeyedUnarchiver& coder) {
    (void)kRegistered;
    auto rec = make();
    rec->sourceType_ = coder.decodeInt32("sourceType");
    rec->libraryPath_ = coder.decodeString("libraryPath");
    rec->albumName_ = coder.decodeString("albumName");
    rec->albumType_ = coder.decodeString("albumType");
    rec->albumId_ = coder.decodeInt32("albumId");
    rec->itemsCount_ = coder.decodeInt32("itemsCount");
    rec->withSubfolders_ = coder.decodeBool("withSubfolders");
    // One test after all the reads is enough: a partly filled record is dropped, not returned.
    if (coder.failed()) return nullptr;
    return rec;
}

} // namespace tl
