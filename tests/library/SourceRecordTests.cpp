/*
 * Checks two plain value records with no matrix or window behind them: one goes through a keyed
 * archive and back, the other picks its file name and orders itself against its peers. The archive
 * test compares the restored copy with the original field by field, while the name test fills a
 * record step by step and asks again. The tests share no state.
 */
#include <gtest/gtest.h>

#include "library/TLIPhotoFileRec.h"
#include "library/TLLibSourceRec.h"

using namespace tl;

TEST(TLLibSourceRec, ArchiveKeepsTheSevenFieldsAndUnchecksTheBox) {
    TLLibSourceRec rec;
    rec.setSourceType(1);
    rec.setLibraryPath(std::string("/home/u/Pictures/AlbumData.xml"));
    rec.setAlbumName(std::string("Sommer in Köln"));
    rec.setAlbumType(std::string("Regular"));
    rec.setAlbumId(7);
    rec.setItemsCount(12);
    rec.setWithSubfolders(true);
    // Set to true so that the false expected after the round trip can only come from archiving,
    // not from the value that went in.
    rec.setSelected(true);

    Bytes data = KeyedArchiver::archivedDataWithRootObject(rec);
    auto back = std::dynamic_pointer_cast<TLLibSourceRec>(KeyedUnarchiver::unarchiveObjectWithData(data));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sourceType(), 1);
    EXPECT_EQ(back->libraryPath(), rec.libraryPath());
    EXPECT_EQ(back->albumName(), rec.albumName());
    EXPECT_EQ(back->albumType(), rec.albumType());
    EXPECT_EQ(back->albumId(), 7);
    EXPECT_EQ(back->itemsCount(), 12);
    EXPECT_TRUE(back->withSubfolders());
    EXPECT_FALSE(back->selected());

    // A folder row has no album type: nil stays nil.
    TLLibSourceRec folder;
    folder.setAlbumName(std::string("/x"));
    auto f2 = std::dynamic_pointer_cast<TLLibSourceRec>(
        KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(folder)));
    ASSERT_TRUE(f2);
    EXPECT_FALSE(f2->albumType().has_value());
    EXPECT_EQ(f2->albumName(), std::optional<std::string>("/x"));
    EXPECT_NE(rec.description().find("\nAlbum ID:7\nImages:12"), std::string::npos);
}

TEST(TLIPhotoFileRec, NameAndComparison) {
    TLIPhotoFileRec none;
    EXPECT_FALSE(none.actualPicFileName().has_value());

    TLIPhotoFileRec album;  // thumbnail missing, full picture set
    album.setLargerImagePath(std::string("/p/Originals/IMG_2.jpg"));
    ASSERT_TRUE(album.actualPicFileName());
    EXPECT_EQ(*album.actualPicFileName(), "/p/Originals/IMG_2.jpg");
    // With both paths set the larger image still wins, so adding a thumbnail must not change the
    // answer.
    album.setImagePath(std::string("/p/Thumbs/2.jpg"));
    EXPECT_EQ(*album.actualPicFileName(), "/p/Originals/IMG_2.jpg");

    // Only letter case separates a from b, so they tie, and "beach" puts both before "city".
    TLIPhotoFileRec a, b, c;
    a.setImagePath(std::string("/Clips/Beach.tlvclp"));
    b.setImagePath(std::string("/clips/beach.TLVCLP"));
    c.setImagePath(std::string("/clips/city.tlvclp"));
    EXPECT_EQ(a.compareFileNames(b), 0);
    EXPECT_LT(a.compareFileNames(c), 0);
    EXPECT_GT(c.compareFileNames(b), 0);
    EXPECT_LT(none.compareFileNames(a), 0);  // nil orders first
}
