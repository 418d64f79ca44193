// Suggested names are page or server input: what survives of them, and how a
// taken name moves on to the next free one without ever reusing it.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/backend/download_names.hpp"

namespace wf::shell {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(DownloadNames, SuggestedNamesBecomeOneSafeFileName) {
    const struct {
        const char* what;
        std::string suggested;
        std::string saved;
    } rows[] = {
        {"a plain name stays", "report.txt", "report.txt"},
        {"letters beyond ASCII stay", "r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
        {"only the last component of a path", "../../etc/passwd", "passwd"},
        {"backslashes separate too", "..\\..\\boot.ini", "boot.ini"},
        {"a path to a folder names nothing", "exports/", "download"},
        {"nothing", "", "download"},
        {"only dots", "...", "download"},
        {"no hidden file", ".bashrc", "bashrc"},
        {"no hidden file behind blanks and dots", " . .profile", "profile"},
        {"trailing blanks go", "notes.md   ", "notes.md"},
        {"control characters",
         "a\nb\x07"
         "c\x7f.txt",
         "a_b_c_.txt"},
        {"a C1 control",
         "a\xc2\x85"
         "b",
         "a_b"},
        {"a byte that is not UTF-8", "caf\xe9.txt", "caf_.txt"},
        {"an overlong slash is no slash",
         "a\xc0\xaf"
         "b",
         "a__b"},
        {"a truncated sequence at the end", "a\xe2\x82", "a__"},
        {"an encoded surrogate",
         "a\xed\xa0\x80"
         "b",
         "a___b"},
        {"a direction override", "photo\xe2\x80\xaegpj.exe", "photo_gpj.exe"},
        {"a long name keeps its extension", repeat("a", 300) + ".txt", repeat("a", 236) + ".txt"},
        {"a long name is cut at a character", "x" + repeat("\xc3\xa9", 150) + ".txt",
         "x" + repeat("\xc3\xa9", 117) + ".txt"},
        {"a long name without extension", repeat("b", 300), repeat("b", 240)},
        {"an extension too long to be one", "a." + repeat("c", 300), "a." + repeat("c", 238)},
        {"a long archive keeps both suffixes", repeat("d", 300) + ".tar.gz",
         repeat("d", 233) + ".tar.gz"},
    };
    for (const auto& row : rows) {
        const std::string saved = clean_download_name(row.suggested);
        EXPECT_EQ(saved, row.saved) << row.what;
        EXPECT_LE(saved.size(), max_download_name_bytes) << row.what;
    }
}

TEST(DownloadNames, NumbersGoBeforeTheExtension) {
    const struct {
        const char* clean;
        unsigned n;
        const char* name;
    } rows[] = {
        {"report.txt", 0, "report.txt"},
        {"report.txt", 1, "report (1).txt"},
        {"report.txt", 12, "report (12).txt"},
        {"README", 1, "README (1)"},
        {"logs.tar.gz", 2, "logs (2).tar.gz"},
        {"LOGS.TAR.XZ", 1, "LOGS (1).TAR.XZ"},
        {"backup.archive.gz", 1, "backup.archive (1).gz"}, // not a short inner extension
        {"data.gz", 1, "data (1).gz"},
        {"version.2.1", 1, "version.2 (1).1"},
        {"trailing.", 1, "trailing. (1)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(numbered_download_name(row.clean, row.n), row.name) << row.clean << " #" << row.n;
    }
}

// A folder as the search sees it: what it holds, and every call the search
// made of it. `others` are files another program makes after the folder was
// read and before the search makes its own.
struct Folder {
    std::set<std::string> files;
    std::set<std::string> others;
    int listings = 0;
    std::vector<std::string> asked;

    DownloadFolder seam() {
        return DownloadFolder{[this]() -> Result<std::vector<std::string>> {
                                  ++listings;
                                  return std::vector<std::string>(files.begin(), files.end());
                              },
                              [this](const std::string& name) -> Result<bool> {
                                  asked.push_back(name);
                                  return !others.contains(name) && files.insert(name).second;
                              }};
    }
};

TEST(DownloadNames, ATakenNameMovesOnToTheNextFreeOne) {
    const struct {
        const char* what;
        std::set<std::string> present;
        const char* suggested;
        const char* saved;
    } rows[] = {
        {"a free name", {}, "report.txt", "report.txt"},
        {"the user's own file is left alone", {"report.txt"}, "report.txt", "report (1).txt"},
        {"past every taken number",
         {"report.txt", "report (1).txt", "report (2).txt"},
         "report.txt",
         "report (3).txt"},
        {"a gap is filled", {"report.txt", "report (2).txt"}, "report.txt", "report (1).txt"},
        {"numbers follow the cleaned name", {"passwd"}, "../../passwd", "passwd (1)"},
        {"numbers go before an archive's suffixes",
         {"logs.tar.gz", "logs (1).tar.gz"},
         "logs.tar.gz",
         "logs (2).tar.gz"},
        // Names that only look numbered take no number of ours.
        {"other names of the folder count for nothing",
         {"report.txt", "report (01).txt", "report (x).txt", "report (1).txt.part",
          "Report (1).txt", "report(1).txt", "report ().txt", "report (99999999999).txt"},
         "report.txt",
         "report (1).txt"},
        {"a plain name without extension", {"README", "README (1)"}, "README", "README (2)"},
    };
    for (const auto& row : rows) {
        Folder folder{row.present, {}, 0, {}};
        auto saved = claim_download_name(row.suggested, folder.seam());
        ASSERT_TRUE(saved) << row.what << ": " << saved.error().message;
        EXPECT_EQ(*saved, row.saved) << row.what;
    }
}

TEST(DownloadNames, DownloadsOfOneNameEachGetTheirOwnFile) {
    Folder folder;
    std::vector<std::string> saved;
    for (int i = 0; i < 3; ++i) {
        auto name = claim_download_name("export.csv", folder.seam());
        ASSERT_TRUE(name);
        saved.push_back(*name);
    }
    EXPECT_EQ(saved, (std::vector<std::string>{"export.csv", "export (1).csv", "export (2).csv"}));
}

// A page that saved one name ten thousand times: the next download of it
// reads the folder once and makes one file, instead of trying each number.
TEST(DownloadNames, ManyTakenNumbersCostOneReadingAndOneFile) {
    Folder folder;
    folder.files.insert("chapter.txt");
    for (unsigned n = 1; n <= 10000; ++n) {
        folder.files.insert(numbered_download_name("chapter.txt", n));
    }
    auto saved = claim_download_name("chapter.txt", folder.seam());
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, "chapter (10001).txt");
    EXPECT_EQ(folder.listings, 1);
    EXPECT_EQ(folder.asked, std::vector<std::string>{"chapter (10001).txt"});
}

TEST(DownloadNames, ANameTakenMeanwhileMovesOnWithoutReadingAgain) {
    Folder folder{{"notes.md"}, {"notes (1).md", "notes (2).md"}, 0, {}};
    auto saved = claim_download_name("notes.md", folder.seam());
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, "notes (3).md");
    EXPECT_EQ(folder.listings, 1);
    EXPECT_EQ(folder.asked,
              (std::vector<std::string>{"notes (1).md", "notes (2).md", "notes (3).md"}));
}

TEST(DownloadNames, AFolderThatTakesNoFileEndsTheSearchWithItsError) {
    Folder folder;
    DownloadFolder refuse = folder.seam();
    refuse.create = [&](const std::string& name) -> Result<bool> {
        folder.asked.push_back(name);
        return Error{"cannot create " + name + ": permission denied"};
    };
    auto saved = claim_download_name("report.txt", refuse);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "cannot create report.txt: permission denied");
    EXPECT_EQ(folder.asked, std::vector<std::string>{"report.txt"});

    DownloadFolder unreadable = folder.seam();
    unreadable.names = []() -> Result<std::vector<std::string>> {
        return Error{"cannot read /downloads: permission denied"};
    };
    saved = claim_download_name("report.txt", unreadable);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "cannot read /downloads: permission denied");
    EXPECT_EQ(folder.asked.size(), 1U) << "a file was made in a folder that could not be read";
}

TEST(DownloadNames, EveryNameTakenMeanwhileIsAnErrorNotAReuse) {
    Folder folder;
    DownloadFolder busy = folder.seam();
    busy.create = [&](const std::string& name) -> Result<bool> {
        folder.asked.push_back(name);
        return false;
    };
    auto saved = claim_download_name("a.txt", busy);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "no free name for the download \"a.txt\": each of 8 free "
                                     "names was taken before it could be made");
    EXPECT_EQ(folder.asked.size(), max_download_claims);
    EXPECT_EQ(std::set<std::string>(folder.asked.begin(), folder.asked.end()).size(),
              folder.asked.size());
}

} // namespace
} // namespace wf::shell
