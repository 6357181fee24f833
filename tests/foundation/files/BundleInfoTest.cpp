/*
 * Checks that bundle metadata is read from Contents/Info.plist in either XML or binary property
 * list form, and from XML text passed directly. Every unusable source must produce a record whose
 * fields are all empty or zero instead of an error. The helpers build XML plists from key and
 * string entries, and the fixture writes them into a temporary bundle folder.
 */
#include "foundation/files/BundleInfo.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

std::string xmlPlist(const std::string& entries) {
  // Wraps the given entries in a complete XML plist whose root is a dict.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         entries + "</dict>\n</plist>\n";
}

std::string entry(const std::string& key, const std::string& value) {
  return "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
}

const std::string kFullEntries = entry("CFBundleName", "Delay \xC3\xA9") + entry("ProductId", "Delay") +
                                 entry("CFBundleShortVersionString", "1.2.3") + entry("CFBundleExecutable", "Delay");

void expectFull(const BundleInfo& info) {
  EXPECT_EQ(info.name, L"Delay \u00e9");
  EXPECT_EQ(info.productId, L"Delay");
  // "1.2.3" packs as 1 << 16 | 2 << 8 | 3 = 65536 + 512 + 3 = 66051.
  EXPECT_EQ(info.version, 66051u);
  EXPECT_EQ(info.executable, L"Delay");
}

void expectEmpty(const BundleInfo& info) {
  EXPECT_EQ(info.name, L"");
  EXPECT_EQ(info.productId, L"");
  EXPECT_EQ(info.version, 0u);
  EXPECT_EQ(info.executable, L"");
}

class BundleInfoTest : public ::testing::Test {
 protected:
  // Each call overwrites the Info.plist of the same bundle, so one fixture can try several
  // contents in turn.
  std::string writeBundle(const std::string& plistBytes) {
    test::writeFile(bundle + "/Contents/Info.plist", plistBytes);
    return bundle;
  }
  test::TempRoot root;
  const std::string bundle = root.path("Delay.vst3");
};

TEST_F(BundleInfoTest, ReadsXmlAndBinaryPropertyLists) {
  expectFull(readBundleInfo(writeBundle(xmlPlist(kFullEntries))));

  plist_t dictionary = plist_new_dict();
  plist_dict_set_item(dictionary, "CFBundleName", plist_new_string("Delay \xC3\xA9"));
  plist_dict_set_item(dictionary, "ProductId", plist_new_string("Delay"));
  plist_dict_set_item(dictionary, "CFBundleShortVersionString", plist_new_string("1.2.3"));
  plist_dict_set_item(dictionary, "CFBundleExecutable", plist_new_string("Delay"));
  char* binary = nullptr;
  uint32_t length = 0;
  // libplist allocates the binary buffer, which is freed with plist_to_bin_free only after
  // readBundleInfo has read the written copy.
  plist_to_bin(dictionary, &binary, &length);
  plist_free(dictionary);
  ASSERT_NE(binary, nullptr);
  expectFull(readBundleInfo(writeBundle(std::string(binary, length))));
  plist_to_bin_free(binary);

  // Parses wide text directly, with no file involved.
  expectFull(parseBundleInfo(L"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                             L"<key>CFBundleName</key><string>Delay \u00e9</string>"
                             L"<key>ProductId</key><string>Delay</string>"
                             L"<key>CFBundleShortVersionString</key><string>1.2.3</string>"
                             L"<key>CFBundleExecutable</key><string>Delay</string></dict></plist>"));
}

TEST_F(BundleInfoTest, MissingOrOddValues) {
  const struct {
    std::string entries;
    PackedVersion version;
  } cases[] = {
      {entry("CFBundleShortVersionString", "1.2"), 0},
      {entry("CFBundleShortVersionString", "2.0.13"), 0x2000D},
      {entry("CFBundleShortVersionString", "") + entry("CFBundleName", "Only"), 0},
      {"\t<key>CFBundleShortVersionString</key>\n\t<integer>3</integer>\n", 0},
  };
  for (const auto& c : cases) {
    const BundleInfo info = readBundleInfo(writeBundle(xmlPlist(c.entries)));
    EXPECT_EQ(info.version, c.version) << c.entries;
    // None of these cases has a ProductId entry, so it must stay empty.
    EXPECT_EQ(info.productId, L"") << c.entries;
  }
}

TEST_F(BundleInfoTest, NoUsablePropertyListGivesAnEmptyRecord) {
  expectEmpty(readBundleInfo(root.path("Nothing.vst3")));
  expectEmpty(readBundleInfo(writeBundle("")));
  expectEmpty(readBundleInfo(writeBundle("garbage, not a property list")));
  // Cutting the document to its first 180 bytes leaves unfinished XML.
  expectEmpty(readBundleInfo(writeBundle(xmlPlist(kFullEntries).substr(0, 180))));
  // A well-formed plist whose root is an array, not a dict, is rejected as well.
  expectEmpty(readBundleInfo(writeBundle("<plist version=\"1.0\"><array><string>x</string></array></plist>")));
  // Has the binary plist header but a body that cannot be parsed.
  expectEmpty(readBundleInfo(writeBundle("bplist00\x01\x02\x03 broken")));
  expectEmpty(parseBundleInfo(L"{ \"CFBundleName\": \"json\" }"));
  expectEmpty(parseBundleInfo(L""));

  // A folder or a FIFO in the file's place is no property list, and no hang.
  const std::string fifoBundle = root.path("Fifo.vst3");
  test::writeFile(fifoBundle + "/Contents/.keep", "");
  // Opening a FIFO for reading can block until a writer appears, so the reader must reject it
  // without hanging.
  ASSERT_EQ(mkfifo((fifoBundle + "/Contents/Info.plist").c_str(), 0600), 0);
  expectEmpty(readBundleInfo(fifoBundle));
  const std::string folderBundle = root.path("Folder.vst3");
  test::writeFile(folderBundle + "/Contents/Info.plist/.keep", "");
  expectEmpty(readBundleInfo(folderBundle));
}

}  // namespace
}  // namespace corvalynth
