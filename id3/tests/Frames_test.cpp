#include <gtest/gtest.h>
#include <zlib.h>

#include "TestFiles.h"
#include "id3/ID3Engine.h"

namespace id3 {
namespace {

using test::B;
using test::Cat;
using test::Frame24;
using test::Text;

// Parses a whole tag from memory through the engine's header and frames.
void Parse(TID3Engine& engine, const test::Bytes& tag) {
  MemoryStream in(tag);
  ASSERT_TRUE(engine.Header.ReadFromStream(in));
  engine.Frames.ReadFrames(in);
}

test::Bytes Zlib(const test::Bytes& data) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  test::Bytes out(n);
  compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(n);
  return out;
}

TEST(FrameItem, SettersWithSideEffects) {
  TID3Frames_Item f;
  f.SetEncryptionID(0);
  EXPECT_TRUE(f.Encrypted);
  f.SetGroupID(0);
  EXPECT_TRUE(f.Grouping);
  f.SetCompress(false);
  EXPECT_FALSE(f.Compress());
  EXPECT_TRUE(f.DataLengthIndicator) << "either value of Compress sets the data length indicator";
}

TEST(FrameItem, NameTakesFourCharacters) {
  TID3Frames_Item f;
  EXPECT_EQ(f.Name(), "");
  f.SetName("TIT2");
  f.SetName("TIT");
  EXPECT_EQ(f.Name(), "TIT2") << "a shorter name leaves the name unchanged";
  f.SetName("TALBX");
  EXPECT_EQ(f.Name(), "TALB");
}

TEST(FrameItem, AssignCopiesEverything) {
  TID3Frames_Item a, b;
  a.SetName("PRIV");
  a.SetGroupID(7);
  a.SetEncryptionID(9);
  a.SetCompress(true);
  a.ReadOnly = true;
  a.Data.Assign(B({1, 2, 3}));
  b.Assign(a);
  EXPECT_EQ(b.Name(), "PRIV");
  EXPECT_EQ(b.GroupID(), 7);
  EXPECT_EQ(b.EncryptionID(), 9);
  EXPECT_TRUE(b.Compress() && b.DataLengthIndicator && b.ReadOnly && b.Grouping && b.Encrypted);
  EXPECT_EQ(b.Data.Content(), B({1, 2, 3}));
}

TEST(FrameCollection, FindAndCountCompareTheWholeId) {
  TID3Engine engine;
  engine.Frames.Add().SetName("TIT2");
  engine.Frames.Add().SetName("COMM");
  engine.Frames.Add().SetName("COMM");
  EXPECT_EQ(engine.Frames.FindFrame("COMM"), &engine.Frames[1]);
  EXPECT_EQ(engine.Frames.FindFrame("TIT"), nullptr);
  EXPECT_EQ(engine.Frames.FindFrame("tit2"), nullptr);
  EXPECT_EQ(engine.FrameCount("COMM"), 2);
  EXPECT_EQ(engine.Frames[2].Index(), 2);
  engine.Frames.Delete(0);
  EXPECT_EQ(engine.Frames.Count(), 2);
  EXPECT_EQ(engine.Frames[0].Index(), 0);
}

TEST(FrameWrite, OptionalBytesFollowTheFlagsAndCountInTheSize) {
  TID3Engine engine;
  TID3Frames_Item& f = engine.Frames.Add();
  f.SetName("PRIV");
  f.SetGroupID(0x11);
  f.SetEncryptionID(0x22);
  f.DataLengthIndicator = true;
  f.TagAlterDiscardable = true;
  f.FileAlterDiscardable = true;
  f.ReadOnly = true;
  f.Data.Assign(Text("abc"));
  MemoryStream out;
  EXPECT_EQ(engine.Frames.WriteFrames(out), 19u);
  EXPECT_EQ(out.Content(), Cat({Text("PRIV"),
                                B({0, 0, 0, 9}),        // 1 + 1 + 4 optional bytes + 3 data bytes
                                B({0x70}),              // status: tag alter, file alter, read only
                                B({0x45}),              // format: grouping, encrypted, data length
                                B({0x11}),              // group
                                B({0x22}),              // encryption method
                                B({0, 0, 0, 3}),        // data length indicator
                                Text("abc")}));
  EXPECT_EQ(engine.Header.Size(), 19);
  EXPECT_EQ(f.StoredSize(), 9u);
}

TEST(FrameWrite, CompressedFrameCarriesTheUncompressedLength) {
  TID3Engine engine;
  TID3Frames_Item& f = engine.Frames.Add();
  f.SetName("TALB");
  const test::Bytes payload = Cat({B({0}), test::Bytes(300, 'a')});
  f.Data.Assign(payload);
  f.SetCompress(true);
  MemoryStream out;
  engine.Frames.WriteFrames(out);
  const test::Bytes& bytes = out.Content();
  const test::Bytes compressed = Zlib(payload);
  EXPECT_EQ(bytes, Cat({Text("TALB"), test::SyncSafe(static_cast<std::uint32_t>(4 + compressed.size())), B({0x00}),
                        B({0x09}),                        // compressed + data length indicator
                        B({0x00, 0x00, 0x02, 0x2D}),      // 301 bytes before compression
                        compressed}));
  EXPECT_EQ(f.Data.Content(), payload) << "Data stays uncompressed";
}

TEST(FrameWrite, InvalidIdIsRefusedBeforeAnythingIsWritten) {
  TID3Engine engine;
  engine.Frames.Add().SetName("TIT2");
  engine.Frames.Add();  // no ID
  MemoryStream out;
  EXPECT_THROW(engine.Frames.WriteFrames(out), Error);
}

TEST(FrameWrite, EncryptHookSeesCompressedBytesAndDecidesWhatIsStored) {
  TID3Engine engine;
  TID3Frames_Item& f = engine.Frames.Add();
  f.SetName("TIT2");
  f.Data.Assign(Cat({B({0}), test::Bytes(100, 'z')}));
  f.SetCompress(true);
  f.SetEncryptionID(0x80);
  test::Bytes seen;
  engine.OnFrameEncrypt = [&](TID3Frames_Item& frame, MemoryStream& work) {
    EXPECT_EQ(&frame, &f);
    seen = work.Content();
    test::Bytes flipped = work.Content();
    for (auto& b : flipped) b ^= 0x5A;
    work.Assign(flipped);
    work.SetPosition(work.Size());  // the engine rewinds it
  };
  MemoryStream out;
  engine.Frames.WriteFrames(out);
  EXPECT_EQ(seen, Zlib(f.Data.Content()));

  // Reading back with the matching decrypt hook gives the payload again.
  TID3Engine reader;
  reader.OnFrameDecrypt = [](TID3Frames_Item&, MemoryStream& data) {
    test::Bytes plain = data.Content();
    for (auto& b : plain) b ^= 0x5A;
    data.Assign(plain);
  };
  Parse(reader, test::Tag24(out.Content()));
  ASSERT_EQ(reader.Frames.Count(), 1);
  EXPECT_EQ(reader.Frames[0].Data.Content(), f.Data.Content());
  EXPECT_EQ(reader.Frames[0].EncryptionID(), 0x80);
}

TEST(FrameRead, FlagsAndOptionalBytesAreTakenAsStored) {
  // Grouped, unsynchronised, with a length indicator: the stored FF 00 E0
  // stands for FF E0 (structure 6.1), so the data is held plain and the
  // frame is no longer flagged unsynchronised.
  TID3Engine engine;
  Parse(engine, test::Tag24(Frame24("PRIV", B({'d', 0xFF, 0x00, 0xE0}), 0x70, 0x43, B({0x11, 0, 0, 0, 3}))));
  ASSERT_EQ(engine.Frames.Count(), 1);
  const TID3Frames_Item& f = engine.Frames[0];
  EXPECT_TRUE(f.TagAlterDiscardable && f.FileAlterDiscardable && f.ReadOnly);
  EXPECT_TRUE(f.Grouping && f.DataLengthIndicator);
  EXPECT_FALSE(f.Compress() || f.Encrypted || f.UnSynchronisation || f.Opaque());
  EXPECT_EQ(f.GroupID(), 0x11);
  EXPECT_EQ(f.Data.Content(), B({'d', 0xFF, 0xE0}));
  EXPECT_EQ(f.StoredSize(), 9u);
}

TEST(FrameRead, EncryptedFrameWithoutADecryptHandlerIsWrittenBackAsStored) {
  const test::Bytes frame = Frame24("PRIV", Text("secret"), 0, 0x05, B({0x22, 0, 0, 0, 9}));
  TID3Engine engine;
  Parse(engine, test::Tag24(frame));
  ASSERT_EQ(engine.Frames.Count(), 1);
  EXPECT_TRUE(engine.Frames[0].Opaque());
  EXPECT_EQ(engine.Frames[0].EncryptionID(), 0x22);
  MemoryStream out;
  engine.Frames.WriteFrames(out);
  EXPECT_EQ(out.Content(), frame) << "the length indicator stays what it was, not the stored size";
}

TEST(FrameRead, CompressedFrameIsInflatedAndKeepsItsFlags) {
  const test::Bytes payload = Cat({B({0}), Text("An album title that compresses")});
  const test::Bytes z = Zlib(payload);
  TID3Engine engine;
  Parse(engine, test::Tag24(Cat({Frame24("TALB", z, 0, 0x09, test::SyncSafe(31)), Frame24("TIT2", B({0, 'T'}))})));
  ASSERT_EQ(engine.Frames.Count(), 2);
  EXPECT_EQ(engine.Frames[0].Data.Content(), payload);
  EXPECT_TRUE(engine.Frames[0].Compress());
  EXPECT_TRUE(engine.Frames[0].DataLengthIndicator);
  EXPECT_EQ(engine.Frames[1].Name(), "TIT2") << "the next frame starts after the counted indicator";
}

TEST(FrameRead, FrameThatDoesNotInflateIsKeptAsStoredAndTheFramesAfterItAreRead) {
  const test::Bytes damaged = Frame24("TALB", Text("not zlib"), 0, 0x09, test::SyncSafe(40));
  TID3Engine engine;
  Parse(engine, test::Tag24(Cat({Frame24("TIT2", B({0, 'T'})), damaged, Frame24("TPE1", B({0, 'A'}))})));
  ASSERT_EQ(test::FrameIds(engine), (std::vector<std::string>{"TIT2:2", "TALB:8", "TPE1:2"}));
  TID3Frames_Item& album = engine.Frames[1];
  EXPECT_TRUE(album.Opaque());
  EXPECT_EQ(album.AsText(), "") << "its bytes are no text";
  MemoryStream out;
  engine.Frames.WriteFrames(out);
  EXPECT_EQ(out.Content(), Cat({Frame24("TIT2", B({0, 'T'})), damaged, Frame24("TPE1", B({0, 'A'}))}));

  // New content makes it an ordinary frame again, stored by its flags.
  album.SetAsText("Album");
  EXPECT_FALSE(album.Opaque());
  MemoryStream changed;
  engine.Frames.WriteFrames(changed);
  TID3Engine again;
  Parse(again, test::Tag24(changed.Content()));
  EXPECT_EQ(again.Frames[1].AsText(), "Album");
  EXPECT_TRUE(again.Frames[1].Compress());
}

TEST(FrameRead, CompressedFrameWithoutItsFlaggedLengthIndicatorStillInflates) {
  // The flag says a length indicator comes first, but the zlib data starts
  // right after the header (written so by an old Quod Libet).
  const test::Bytes payload = Cat({B({0}), Text("Album")});
  TID3Engine engine;
  Parse(engine, test::Tag24(Frame24("TALB", Zlib(payload), 0, 0x09)));
  ASSERT_EQ(engine.Frames.Count(), 1);
  EXPECT_FALSE(engine.Frames[0].Opaque());
  EXPECT_EQ(engine.Frames[0].Data.Content(), payload);
}

TEST(FrameRead, PaddingArithmetic) {
  // Size 1000: 900 bytes of frames, then 100 zero bytes.
  const test::Bytes frames = Cat({Frame24("TIT2", Cat({B({0}), test::Bytes(389, 'x')})),
                                  Frame24("TPE1", Cat({B({0}), test::Bytes(489, 'y')}))});
  ASSERT_EQ(frames.size(), 900u);
  TID3Engine engine;
  Parse(engine, test::Tag24(Cat({frames, test::Bytes(100, 0)})));
  EXPECT_EQ(engine.Frames.Count(), 2);
  EXPECT_EQ(engine.Padding(), 100);

  // The same with a 7-byte extended header inside the 1000.
  TID3Engine withExt;
  Parse(withExt, test::Tag24(Cat({B({0, 0, 0, 7, 1, 0x40, 0}), frames, test::Bytes(93, 0)}), 0x40));
  EXPECT_EQ(withExt.Frames.Count(), 2);
  EXPECT_EQ(withExt.Padding(), 93);
}

TEST(FrameRead, AnythingThatIsNoFrameIdIsPadding) {
  TID3Engine engine;
  Parse(engine, test::Tag24(Cat({Frame24("TIT2", B({0, 'T'})), Text("junk after the frames")})));
  EXPECT_EQ(engine.Frames.Count(), 1);
  EXPECT_EQ(engine.Padding(), 21);
}

TEST(FrameRead, FrameRunningPastTheTagIsNotTaken) {
  // The second frame claims 50 bytes where the tag has 10 left; the bytes
  // after the tag are audio, not frame data.
  const test::Bytes frames = Cat({Frame24("TIT2", B({0, 'T'})), Text("TPE1"), test::SyncSafe(50), B({0, 0})});
  TID3Engine engine;
  Parse(engine, Cat({test::Tag24(frames), test::Bytes(100, 0xAA)}));
  EXPECT_EQ(test::FrameIds(engine), (std::vector<std::string>{"TIT2:2"}));
  EXPECT_EQ(engine.Padding(), 10);
}

// Damage that costs one frame at most: the walk goes on to the next.
struct DamageCase {
  const char* name;
  test::Bytes middle;                  // between a TIT2 and a TPE1 frame
  std::vector<std::string> expected;  // test::FrameIds of what is read
};

TEST(FrameRead, DamagedFrameCostsThatFrameAtMost) {
  const DamageCase cases[] = {
      {"length indicator flagged in a 3-byte frame: the flags are the damage",
       Frame24("TALB", B({0, 'a', 'b'}), 0, 0x01), {"TIT2:2", "TALB:3", "TPE1:2"}},
      {"group and encryption flagged in a 1-byte frame",
       Frame24("TALB", B({0}), 0, 0x44), {"TIT2:2", "TALB:1", "TPE1:2"}},
      {"lower-case ID whose size lands on the next frame", Frame24("talb", B({0, 'x'})), {"TIT2:2", "TPE1:2"}},
      {"ID with a zero inside", Cat({Text("TA"), B({0, 'B'}), test::SyncSafe(2), B({0, 0, 0, 'x'})}),
       {"TIT2:2", "TPE1:2"}},
      {"frame of 0 bytes", Frame24("TALB", {}), {"TIT2:2", "TALB:0", "TPE1:2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TID3Engine engine;
    Parse(engine, test::Tag24(Cat({Frame24("TIT2", B({0, 'T'})), c.middle, Frame24("TPE1", B({0, 'A'})),
                                   test::Bytes(10, 0)})));
    EXPECT_EQ(test::FrameIds(engine), c.expected);
    EXPECT_EQ(engine.Padding(), 10);
  }
}

TEST(FrameRead, DamagedIdThatLandsNowhereIsWhereThePaddingBegins) {
  // Its size would run past the tag, or into bytes that are no frame: there
  // is no telling where a next frame would be.
  for (const test::Bytes& junk : {Cat({Text("talb"), test::SyncSafe(500), B({0, 0, 0})}),
                                  Cat({Text("talb"), test::SyncSafe(1), B({0, 0, 'x', 'y', 'z', 'w'})})}) {
    TID3Engine engine;
    Parse(engine, test::Tag24(Cat({Frame24("TIT2", B({0, 'T'})), junk})));
    EXPECT_EQ(test::FrameIds(engine), (std::vector<std::string>{"TIT2:2"}));
    EXPECT_EQ(engine.Padding(), static_cast<int>(junk.size()));
  }
}

TEST(FrameRead, Version23SizesArePlainIntegers) {
  // A 200-byte frame: as a sync-safe number its size bytes 00 00 00 C8 read
  // as 72, which loses the frame and everything after it.
  const test::Bytes title = Cat({B({0}), test::Bytes(199, 't')});
  const test::Bytes body = Cat({test::Frame23("TIT2", title), test::Frame23("TPE1", B({0, 'A'})), test::Bytes(8, 0)});
  TID3Engine engine;
  Parse(engine, Cat({test::Header(3, 0, static_cast<std::uint32_t>(body.size())), body}));
  EXPECT_EQ(test::FrameIds(engine), (std::vector<std::string>{"TIT2:200", "TPE1:2"}));
  EXPECT_EQ(engine.Padding(), 8);
  EXPECT_EQ(engine.Header.VersionNumber, 4);
}

// A frame as iTunes wrote them into 2.4 tags: its size a plain integer.
test::Bytes plainFrame(std::string_view id, const test::Bytes& data) {
  return Cat({Text(id), test::U32BE(static_cast<std::uint32_t>(data.size())), B({0, 0}), data});
}

TEST(FrameRead, Version24WithPlainIntegerSizesIsRecognised) {
  const test::Bytes title = Cat({B({0}), test::Bytes(199, 't')});
  TID3Engine engine;
  Parse(engine,
        test::Tag24(Cat({plainFrame("TIT2", title), plainFrame("TPE1", B({0, 'A'})), test::Bytes(8, 0)})));
  EXPECT_EQ(test::FrameIds(engine), (std::vector<std::string>{"TIT2:200", "TPE1:2"}));
  EXPECT_EQ(engine.Padding(), 8);

  // A proper tag whose sizes also parse as plain integers stays sync-safe.
  TID3Engine proper;
  Parse(proper, test::Tag24(Cat({Frame24("TIT2", title), Frame24("TPE1", B({0, 'A'})), test::Bytes(8, 0)})));
  EXPECT_EQ(test::FrameIds(proper), (std::vector<std::string>{"TIT2:200", "TPE1:2"}));
}

TEST(FrameRead, SizeNearTheTopOfThirtyTwoBitsEndsTheFrames) {
  // As a plain integer this size plus the header is 2^32: it must not wrap to
  // a step of nothing (found by fuzzing: reading never ended).
  TID3Engine engine;
  Parse(engine, test::Tag24(Cat({Frame24("TIT2", B({0, 't'})), Text("TPE1"), B({0xFF, 0xFF, 0xFF, 0xF6}), B({0, 0}),
                                 test::Bytes(20, 0)})));
  EXPECT_EQ(test::FrameIds(engine), (std::vector<std::string>{"TIT2:2"}));
}

TEST(FrameRead, ProperTagWithFrameLikeBytesInsideStaysSyncSafe) {
  // Read with plain sizes, the 200-byte title (00 00 01 48) claims 328 bytes
  // and lands inside the second frame's data, where two frame-like runs end
  // exactly at the padding: more frames than the sync-safe walk finds. The
  // sync-safe walk ends cleanly too, so the tag is what it says. Found by
  // fuzzing: the engine read its own tag back differently.
  const test::Bytes title = Cat({B({0}), test::Bytes(199, 't')});
  const test::Bytes fakes = Cat({plainFrame("TALB", B({0, 'x'})), plainFrame("TCOM", B({0, 'y'}))});
  const test::Bytes second = Cat({B({0}), test::Bytes(117, 'p'), fakes});
  TID3Engine engine;
  Parse(engine, test::Tag24(Cat({Frame24("TIT2", title), Frame24("TPE1", second), test::Bytes(8, 0)})));
  EXPECT_EQ(test::FrameIds(engine),
            (std::vector<std::string>{"TIT2:200", "TPE1:" + std::to_string(second.size())}));
}

TEST(FrameRead, Version23FlagsAndCompressionMapToTheirLaterForm) {
  const test::Bytes payload = Cat({B({0}), Text("Album")});
  const test::Bytes body = Cat({
      test::Frame23("TALB", Zlib(payload), 0x80, test::U32BE(6)),  // compressed: decompressed size first
      test::Frame23("PRIV", Text("x"), 0x60, B({0x33, 0x44})),     // encrypted, grouped: method, then group
  });
  TID3Engine engine;
  Parse(engine, Cat({test::Header(3, 0, static_cast<std::uint32_t>(body.size())), body}));
  ASSERT_EQ(engine.Frames.Count(), 2);
  EXPECT_EQ(engine.Frames[0].Data.Content(), payload);
  EXPECT_TRUE(engine.Frames[0].Compress());
  EXPECT_TRUE(engine.Frames[0].DataLengthIndicator) << "2.4 requires it with compression";
  EXPECT_EQ(engine.Frames[1].EncryptionID(), 0x33);
  EXPECT_EQ(engine.Frames[1].GroupID(), 0x44);
  EXPECT_EQ(engine.Frames[1].Data.Content(), Text("x"));
}

TEST(FrameRead, Version22FramesTakeTheirFourCharacterIds) {
  const test::Bytes body = Cat({
      test::Frame22("TT2", B({0, 'T', 'w', 'o'})),
      test::Frame22("CRM", Text("no later form")),
      test::Frame22("XYZ", Text("unknown")),
      test::Frame22("PIC", Cat({B({0}), Text("PNG"), B({3}), Text("d"), B({0}), B({0x89, 'P'})})),
      test::Frame22("TYE", Cat({B({0}), Text("1999")})),
      test::Bytes(4, 0),
  });
  TID3Engine engine;
  Parse(engine, Cat({test::Header(2, 0, static_cast<std::uint32_t>(body.size())), body}));
  // TYE became TYER, and TYER the 2.4 recording time.
  EXPECT_EQ(test::FrameIds(engine), (std::vector<std::string>{"TIT2:4", "APIC:16", "TDRC:5"}));
  EXPECT_EQ(engine.Frames[1].Data.Content(),
            Cat({B({0}), Text("image/png"), B({0}), B({3}), Text("d"), B({0}), B({0x89, 'P'})}));
}

TEST(FrameRead, Version22FramesOfLaterStandardsKeepTheirLaterIds) {
  // iTunes wrote frames of 2.3 and 2.4 (and its own) into 2.2 tags under
  // three-character IDs; 2.2 frames that 2.4 dropped stay, as 2.4 allows.
  const std::pair<const char*, const char*> ids[] = {
      {"TCP", "TCMP"}, {"TST", "TSOT"}, {"TSA", "TSOA"}, {"TSP", "TSOP"}, {"TS2", "TSO2"}, {"TSC", "TSOC"},
      {"GP1", "GRP1"}, {"MVN", "MVNM"}, {"MVI", "MVIN"}, {"RVA", "RVAD"}, {"EQU", "EQUA"}, {"TSI", "TSIZ"},
      {"TRD", "TRDA"}};
  for (const auto& [old, now] : ids) {
    SCOPED_TRACE(old);
    const test::Bytes body = Cat({test::Frame22(old, B({0, '1'})), test::Bytes(4, 0)});
    TID3Engine engine;
    Parse(engine, Cat({test::Header(2, 0, static_cast<std::uint32_t>(body.size())), body}));
    EXPECT_EQ(test::FrameIds(engine), (std::vector<std::string>{std::string(now) + ":2"}));
  }
}

TEST(FrameRead, Version22LinkNamesTheLinkedFrameByItsLaterId) {
  const test::Bytes body = Cat({test::Frame22("LNK", Cat({Text("TT2"), Text("http://x"), B({0})})),
                                test::Frame22("LNK", Cat({Text("ZZZ"), Text("http://y"), B({0})})),
                                test::Bytes(4, 0)});
  TID3Engine engine;
  Parse(engine, Cat({test::Header(2, 0, static_cast<std::uint32_t>(body.size())), body}));
  ASSERT_EQ(engine.Frames.Count(), 1) << "a link to a frame that has no later form goes with it";
  EXPECT_EQ(engine.Frames[0].Name(), "LINK");
  EXPECT_EQ(engine.Frames[0].Data.Content(), Cat({Text("TIT2"), Text("http://x"), B({0})}));
}

// ---- Writing what 2.4 allows ------------------------------------------------------

TEST(FrameWrite, FrameWithoutDataIsLeftOut) {
  // ID3v2.4 structure 4: a frame holds at least one byte; TagLib stops
  // reading at an empty one.
  TID3Engine engine;
  engine.Frames.Add().SetName("TIT2");
  TID3Frames_Item& artist = engine.Frames.Add();
  artist.SetName("TPE1");
  artist.Data.Assign(B({0, 'A'}));
  MemoryStream out;
  engine.Frames.WriteFrames(out);
  EXPECT_EQ(out.Content(), Frame24("TPE1", B({0, 'A'})));
  EXPECT_EQ(engine.Frames.Count(), 2) << "still held";
}

TEST(FrameWrite, UnsynchronisationFlagIsTrueOfTheBytesWritten) {
  TID3Engine engine;
  TID3Frames_Item& f = engine.Frames.Add();
  f.SetName("PRIV");
  f.Data.Assign(B({0xFF, 0xE0, 'x', 0xFF}));
  f.UnSynchronisation = true;
  MemoryStream out;
  engine.Frames.WriteFrames(out);
  EXPECT_EQ(out.Content(), Cat({Text("PRIV"), test::SyncSafe(6), B({0x00}), B({0x02}),  // unsynchronised
                                B({0xFF, 0x00, 0xE0, 'x', 0xFF, 0x00})}));
  TID3Engine reader;
  Parse(reader, test::Tag24(out.Content()));
  EXPECT_EQ(reader.Frames[0].Data.Content(), f.Data.Content());

  // Replacing the content with plain text drops the flag with the scheme.
  f.SetAsText("plain");
  EXPECT_FALSE(f.UnSynchronisation);
}

}  // namespace
}  // namespace id3
