// The font inventory over font files built in the test and over the fonts
// installed on this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/hashing.h"
#include "fonts/font_builder.h"
#include "fonts/font_files.h"
#include "fonts/font_inventory.h"
#include "fonts/name_text.h"
#include "support/temp_dir.h"

namespace kelvo::fonts {
namespace {

namespace fs = std::filesystem;
using testing::build_collection;
using testing::build_font;
using testing::family_font;
using testing::FontRecipe;
using testing::mac_name;
using testing::windows_name;

// A temporary folder of font files and the inventory's report on it. Only this folder is given to
// the search, so the machine's own fonts stay out of the results.
class FontFolder {
 public:
  // The name may hold subfolders, which are made first.
  fs::path add(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_.path() / name;
    fs::create_directories(path.parent_path());
    testkit::write_file(path, bytes);
    return path;
  }
  const fs::path& path() const { return dir_.path(); }
  // Searches and reads the files anew at each call, so a report covers just the files added before
  // it.
  Json report() const { return font_report(font_files({dir_.path()})); }

 private:
  testkit::TempDir dir_;
};

// Keeps the report's order, so comparing the result with a list checks the sorting as well.
std::vector<std::string> families_of(const Json& report) {
  std::vector<std::string> out;
  for (const Json& font : report["fonts"]) out.push_back(font["family"]);
  return out;
}

// Seven files make three families. The Regular face of Kelvo Sans is in the last of its files, so
// taking the first file found would give the wrong local names.
TEST(FontInventory, RegularFaceNamesTheFamily) {
  FontFolder folder;
  folder.add("a-bold.ttf", build_font(family_font("Kelvo Sans", "Bold", 700)));
  folder.add("b-italic.ttf", build_font(family_font("Kelvo Sans", "Italic", 400, true)));
  folder.add("c-regular.ttf", build_font(family_font("Kelvo Sans")));
  folder.add("d-light.ttf", build_font(family_font("Kelvo Serif", "Light", 300)));
  folder.add("e-bold.ttf", build_font(family_font("Kelvo Serif", "Bold", 700)));
  folder.add("f-light.ttf", build_font(family_font("Kelvo Mono", "Light", 300)));
  folder.add("g-medium.ttf", build_font(family_font("Kelvo Mono", "Medium", 500)));
  const Json report = folder.report();
  ASSERT_EQ(report["fonts"].size(), 3u) << report;
  EXPECT_EQ(report["message"], "已读取本机字体 3 款");
  // Fonts are listed by label, not by file: Mono comes first though its files come last.
  const Json mono = report["fonts"][0];
  const Json sans = report["fonts"][1];
  const Json serif = report["fonts"][2];
  // The key is built from the lower-case family name. The local names are the full name, the
  // PostScript name and the family, without repeats: here the full name equals the family, which
  // leaves two.
  EXPECT_EQ(sans, Json({{"key", "system_" + sha256_hex("kelvo sans").substr(0, 20)},
                        {"family", "Kelvo Sans"},
                        {"label", "Kelvo Sans"},
                        {"localNames", {"Kelvo Sans", "KelvoSans-Regular"}}}));
  // Without a Regular face the weight nearest 400 wins: Light at 300 is 100 away, Bold at 700 is
  // 300 away. The family is added last, as it differs from the full name.
  EXPECT_EQ(serif["localNames"], Json({"Kelvo Serif Light", "KelvoSerif-Light", "Kelvo Serif"}));
  // Weights 300 and 500 rank equal: the file found first wins.
  EXPECT_EQ(mono["localNames"][1], "KelvoMono-Light");
}

// The file names run against the expected order, so a list left in file order would fail.
TEST(FontInventory, ChineseLabelsFirstThenCaseInsensitiveOrder) {
  FontFolder folder;
  FontRecipe chinese = family_font("Kelvo Song");
  chinese.names.push_back(windows_name(1, "凯沃宋体", 2052));
  chinese.names.push_back(windows_name(1, "凱沃宋體", 1028));
  folder.add("1.ttf", build_font(family_font("BAHNSCHRIFT")));
  folder.add("2.ttf", build_font(family_font("Arial Black")));
  folder.add("3.ttf", build_font(family_font("arial")));
  folder.add("4.ttf", build_font(chinese));
  folder.add("5.ttf", build_font(family_font("Straße")));
  folder.add("6.ttf", build_font(family_font("STRASSE", "Bold", 700)));
  const Json report = folder.report();
  // Six files give five families, as the last two are merged and take the spelling of the face
  // with weight 400. Kelvo Song leads because its label is Chinese, though its family name is not.
  // In the rest case is ignored, and "arial" comes before the longer "Arial Black".
  EXPECT_EQ(families_of(report), (std::vector<std::string>{"Kelvo Song", "arial", "Arial Black", "BAHNSCHRIFT", "Straße"}));
  // Of the two Chinese records the one earlier in the table gives the label.
  EXPECT_EQ(report["fonts"][0]["label"], "凯沃宋体");
  // The key follows the family name, not the Chinese label.
  EXPECT_EQ(report["fonts"][0]["key"], "system_" + sha256_hex("kelvo song").substr(0, 20));
  // Full case folding: "Straße" and "STRASSE" are one family.
  EXPECT_EQ(report["fonts"][4]["key"], "system_" + sha256_hex("strasse").substr(0, 20));
}

// Each case is a single font with the given name records, in table order, and what the report must
// say of it.
TEST(FontInventory, NameChoiceLabelAndFullName) {
  struct Case {
    const char* what;
    std::vector<testing::NameEntry> names;
    Json expected;  // family, label, localNames; null: not listed
  };
  // The length is given because the second byte is zero, which would end a plain C string.
  const std::string undecodable("\xD8\x00", 2);  // a lone high surrogate
  // Where ID 4 is missing, the full name is put together from family and style: "Kelvo" and
  // "Condensed Bold" give "Kelvo Condensed Bold". With no style record either, only the PostScript
  // name, if there is one, and the family are left. In the ID 16 case the label is the record with
  // language 3076: it stands before the one with 2052, and the ID 1 record, though earlier in the
  // table, ranks behind both.
  const Case cases[] = {
      {"typographic family wins over ID 1",
       {windows_name(1, "Kelvo Cond"), windows_name(2, "Bold"), windows_name(16, "Kelvo"), windows_name(17, "Condensed Bold")},
       {"Kelvo", "Kelvo", {"Kelvo Condensed Bold", "Kelvo"}}},
      {"English record first, else the last that decodes",
       {windows_name(1, "Deutsch", 0x407), windows_name(1, "Kelvo En"), windows_name(1, "Francais", 0x40C)},
       {"Kelvo En", "Kelvo En", {"Kelvo En"}}},
      {"no English record: the last decodable one",
       {windows_name(1, "Erste", 0x407), windows_name(1, "Zweite", 0x40C), {3, 1, 0x411, 1, undecodable}},
       {"Zweite", "Zweite", {"Zweite"}}},
      {"Mac Roman record",
       {mac_name(1, "Caf\x8E"), mac_name(6, "Cafe-Regular")},
       {"Café", "Café", {"Cafe-Regular", "Café"}}},
      {"Mac Japanese record through a converter",
       {mac_name(1, "\x83\x65\x83\x58\x83\x67", 1, 11)},
       {"テスト", "テスト", {"テスト"}}},
      {"first Chinese record in table order wins; ID 16 before ID 1",
       {windows_name(1, "Kelvo Hei"), windows_name(1, "一号", 1028), windows_name(16, "Kelvo Hei"),
        windows_name(16, "繁體", 3076), windows_name(16, "简体", 2052)},
       {"Kelvo Hei", "繁體", {"Kelvo Hei"}}},
      {"undecodable Chinese record keeps the family",
       {windows_name(1, "Kelvo Kai"), {3, 1, 2052, 1, undecodable}, windows_name(1, "楷体", 1028)},
       {"Kelvo Kai", "Kelvo Kai", {"Kelvo Kai"}}},
      {"names cleaned: controls, surrounding white space, 160 characters",
       {windows_name(1, "\u3000 Kel\u0007vo\u007f \t"), windows_name(6, std::string(200, 'p'))},
       {"Kelvo", "Kelvo", {std::string(160, 'p'), "Kelvo"}}},
      {"vertical variant", {windows_name(1, "@Kelvo")}, nullptr},
      {"hidden system font", {windows_name(1, ".Kelvo UI")}, nullptr},
      {"family only white space", {windows_name(1, " \u3000 ")}, nullptr},
      {"no family record", {windows_name(4, "Kelvo Full")}, nullptr},
      {"platform 2 records cannot be decoded", {{2, 0, 0, 1, "Kelvo"}}, nullptr},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the fonts of earlier cases out of its report.
    FontFolder folder;
    FontRecipe recipe;
    recipe.names = c.names;
    folder.add("face.ttf", build_font(recipe));
    const Json report = folder.report();
    // A font that is not listed leaves an empty array, not a missing entry, and the message for no
    // fonts.
    if (c.expected.is_null()) {
      EXPECT_EQ(report["fonts"], Json::array()) << c.what;
      EXPECT_EQ(report["message"], kNoFonts) << c.what;
      continue;
    }
    // Stops the test here if the list is empty, since the next line takes its first entry.
    ASSERT_EQ(report["fonts"].size(), 1u) << c.what << report;
    const Json& font = report["fonts"][0];
    EXPECT_EQ(font["family"], c.expected[0]) << c.what;
    EXPECT_EQ(font["label"], c.expected[1]) << c.what;
    EXPECT_EQ(font["localNames"], c.expected[2]) << c.what;
  }
}

// Names are cleaned as UTF-8 text; bytes that are not UTF-8 become U+FFFD
// by the rule every other reader of the service follows (one for each
// maximal ill-formed part), never a code point of an overlong form or a
// surrogate.
TEST(NameText, CleanedNamesReadBadBytesAsEveryReaderDoes) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"  思源黑体 Bold\t", "思源黑体 Bold"},
      {"Caf\u00e9 \U0001F3B5", "Caf\u00e9 \U0001F3B5"},
      {"a\xC0\xAF" "b", "a\uFFFD\uFFFD" "b"},          // an overlong "/"
      {"\xED\xA0\x80x", "\uFFFD\uFFFD\uFFFDx"},          // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE6\x97", "\uFFFD"},                          // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(safe_name(c.bytes), c.expected) << c.bytes;
}

TEST(FontInventory, CollectionsAreReadForTheirFirst256Faces) {
  FontFolder folder;
  std::vector<std::size_t> offsets(1000, 1);
  // The first 256 offsets lead to Kelvo Alpha and the other 744 to Kelvo Beta. Beta would show up
  // in the report as soon as one face past the limit were read, while the 256 copies of Alpha make
  // one family.
  for (std::size_t i = 0; i < 256; ++i) offsets[i] = 0;
  // FreeType accepts a face count only up to the file size / 32: padding
  // makes the claim believable to it.
  folder.add("claims-1000.ttc",
             build_collection({family_font("Kelvo Alpha"), family_font("Kelvo Beta")}, 1000, offsets) +
                 std::string(40000, '\0'));
  // An honest collection beside it: both faces are listed, also the one that has only a bold
  // weight.
  folder.add("two.ttc", build_collection({family_font("Kelvo Gamma"), family_font("Kelvo Delta", "Bold", 700)}, 2, {0, 1}));
  EXPECT_EQ(families_of(folder.report()), (std::vector<std::string>{"Kelvo Alpha", "Kelvo Delta", "Kelvo Gamma"}));
}

// Damaged and hostile files: each is passed over (or read for what holds),
// never a crash, and a good font beside them is still listed.
TEST(FontInventory, HostileFilesArePassedOver) {
  const std::string good = build_font(family_font("Kelvo Good"));
  // Positions in the good font hold for its patched copies too, because a patch overwrites bytes
  // and never moves them.
  const auto tables = testing::tables_of(good);
  auto table = [&](const std::string& tag) {
    for (const auto& t : tables) if (t.tag == tag) return t;
    // A tag the builder no longer writes ends the test with an error instead of patching a wrong
    // place.
    throw std::runtime_error("no table " + tag);
  };
  const auto name = table("name");
  // Each call changes a fresh copy, so a file carries just the fault named for it.
  auto patched = [&](auto change) {
    std::string font = good;
    change(font);
    return font;
  };
  std::vector<std::pair<std::string, std::string>> files = {
      {"empty.ttf", ""},
      {"short.ttf", "ttcf\0\0"},
      {"eleven.ttc", std::string("ttcf\0\1\0\0\0\0\0", 11)},
      {"text.otf", "this is not a font at all, just some text"},
      {"many-tables.ttf", patched([](std::string& f) { testing::put_u16(f, 4, 0xFFFF); })},
      {"table-outside.ttf", patched([&](std::string& f) { testing::put_u32(f, table("head").record + 8, 0x7FFFFFF0); })},
      {"name-outside.ttf", patched([&](std::string& f) { testing::put_u32(f, name.record + 8, static_cast<std::uint32_t>(f.size() + 64)); })},
      {"name-long.ttf", patched([&](std::string& f) { testing::put_u32(f, name.record + 12, 0xFFFFFFF0); })},
      {"name-count.ttf", patched([&](std::string& f) { testing::put_u16(f, name.offset + 2, 0xFFFF); })},
      {"name-storage.ttf", patched([&](std::string& f) { testing::put_u16(f, name.offset + 4, 0xFFF0); })},
      {"name-string.ttf", patched([&](std::string& f) {
         // Record r starts 6 + 12 * r bytes into the table and has its string offset 10 bytes
         // further on. All four strings now start far outside the file.
         for (int r = 0; r < 4; ++r) testing::put_u16(f, name.offset + 6 + 12 * r + 10, 0xFFF0);
       })},
      {"collection-outside.ttc", [] {
         // The offsets are at bytes 12, 16 and 20. The first two are sent outside the file and the
         // third still leads to the font.
         std::string c = build_collection({family_font("Kelvo Lost")}, 3, {0, 0, 0});
         testing::put_u32(c, 12, 0x7FFFFFF0);
         testing::put_u32(c, 16, 0xFFFFFFFF);
         return c;
       }()},
      {"collection-short.ttc", build_collection({family_font("Kelvo Short")}, 0xFFFFFFFF, {0})},
  };
  // Every truncation of a good font.
  for (std::size_t length = 0; length < good.size(); length += 13) {
    // The cuts are 13 bytes apart. As 13 shares no factor with 4 or 16, they fall at changing
    // places within numbers and directory records.
    files.emplace_back("cut-" + std::to_string(length) + ".ttf", good.substr(0, length));
  }
  FontFolder folder;
  for (const auto& [file, bytes] : files) folder.add(file, bytes);
  // Files are read in path order, so this name puts the good font behind all the damaged ones.
  folder.add("zz-good.ttf", good);
  const Json report = folder.report();
  std::vector<std::string> families = families_of(report);
  // Searched for rather than compared with a whole list, because a damaged file whose names can
  // still be read may be listed as well.
  EXPECT_NE(std::find(families.begin(), families.end(), "Kelvo Good"), families.end()) << report;
  for (const std::string& family : families) {
    // The fonts built here all have families beginning with "Kelvo", so another beginning would
    // mean that stray bytes were taken for a name.
    EXPECT_TRUE(family.rfind("Kelvo", 0) == 0) << family;
  }
}

TEST(FontFiles, WalksRootsKeepsFontSuffixesSortsByFoldedPath) {
  testkit::TempDir dir;
  const fs::path root = dir.path() / "fonts";
  // The suffix counts in either case, and only the last one: "Zeta.TTF" is kept, "font.ttf.bak" is
  // not.
  for (const char* name : {"b/Zeta.TTF", "a.otf", "B/c.ttc", "x.dfont", "y.otc", "readme.txt", "font.ttf.bak", "noext"}) {
    fs::create_directories((root / name).parent_path());
    testkit::write_file(root / name, "x");
  }
  // A folder with a font's suffix must not be taken for a font.
  fs::create_directories(root / "dir.ttf");
  // The second list names single files. One already found under a root is listed once, and those
  // that are missing or have another suffix are dropped, as is a root that does not exist.
  const std::vector<fs::path> found =
      font_files({root, dir.path() / "missing"}, {root / "a.otf", root / "nothing.ttf", root / "readme.txt"});
  // Sorted by bytes, "B/c.ttc" would come before "a.otf". With case folded, "a" comes first and
  // the folders "B" and "b" sort as one.
  EXPECT_EQ(found, (std::vector<fs::path>{root / "a.otf", root / "B/c.ttc", root / "b/Zeta.TTF", root / "x.dfont",
                                          root / "y.otc"}));
}

// The fonts of this machine: Debian's WenQuanYi Micro Hei (installed by the
// test setup) carries Chinese family names; its Traditional record comes
// first in its name table.
TEST(FontInventory, InstalledFontsOfThisMachine) {
  const Json report = enum_system_fonts();
  ASSERT_GT(report["fonts"].size(), 0u);
  EXPECT_EQ(report["message"], "已读取本机字体 " + std::to_string(report["fonts"].size()) + " 款");
  // Points into the report, which must outlive it.
  const Json* wenquanyi = nullptr;
  bool latin_seen = false;
  for (const Json& font : report["fonts"]) {
    if (font["family"] == "WenQuanYi Micro Hei") wenquanyi = &font;
    const bool chinese = has_cjk_ideograph(font["label"].get<std::string>());
    if (!chinese) latin_seen = true;
    // Once a label without Chinese characters has been seen, no Chinese one may follow.
    EXPECT_FALSE(chinese && latin_seen) << "Chinese labels come first: " << font;
  }
  // Ends the test if the font is not installed, before the pointer is used.
  ASSERT_NE(wenquanyi, nullptr) << report;
  EXPECT_EQ((*wenquanyi)["label"], "文泉驛微米黑");
  EXPECT_EQ((*wenquanyi)["key"], "system_" + sha256_hex("wenquanyi micro hei").substr(0, 20));
}

}  // namespace
}  // namespace kelvo::fonts
