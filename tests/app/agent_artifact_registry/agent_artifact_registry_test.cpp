/*
 * Exercises the lookup that turns an artifact id into a path to open, using a registry with one
 * JSON object per line. The fixture lays out a temporary home with an artifact folder and a folder
 * outside it; tests write registry lines and resolve ids against them. The expected order is
 * fixed: the id is checked first, then the last valid line for it is chosen, and then that line's
 * path is tested against the folder. Each stage has its own error, so the result shows where a
 * lookup stopped.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/agent_artifact_registry/agent_artifact_registry.hpp"
#include "support/temp_dir.hpp"

namespace talvoro::app::agent_artifact_registry {
namespace {

namespace fs = std::filesystem;
using Error = ArtifactResolveError;

// The pieces are joined without JSON escaping, so id and path must not contain quotes or
// backslashes. Text in extra goes before the closing brace and has to bring its own leading comma,
// as in ,"size":3.
std::string entry_line(std::string_view id, const std::string& path, std::string_view extra = "") {
  return std::string(R"({"v":1,"artifact_id":")") + std::string(id) + R"(","file_path":")" + path +
         R"(","filename":"a.md","ext":"md","created_at":"2026-05-02T08:00:00Z")" + std::string(extra) + "}";
}

// The constructor creates the folders but no registry file, so a test that writes none sees the
// missing-file case. root is already constructed when the constructor body calls base().
class ArtifactRegistryTest : public ::testing::Test {
 protected:
  ArtifactRegistryTest() {
    fs::create_directories(base());
    fs::create_directories(root.path() / "outside");
  }

  fs::path base() const { return root.path() / "Documents" / "Veko"; }
  ArtifactLocations locations() const { return {base() / ".agent-artifacts.jsonl", base()}; }

  // Each call replaces the whole file. Binary mode keeps the given line ending byte for byte,
  // which the carriage-return test needs.
  void write_registry(const std::vector<std::string>& lines, std::string_view end = "\n") const {
    std::ofstream out(locations().registry_path, std::ios::binary);
    for (const auto& line : lines) {
      out << line << end;
    }
  }

  std::expected<fs::path, Error> resolve(std::string_view id) const { return resolve_for_open(locations(), id); }

  // Builds just the text of a path and creates no file, so most accepted entries here name files
  // that don't exist; resolving doesn't require them to.
  std::string inside(std::string_view name) const { return (base() / name).string(); }

  testing::TempDir root;
};

TEST_F(ArtifactRegistryTest, IdentifierIsCheckedBeforeTheFileIsRead) {
  // No registry file exists: a malformed id must still be InvalidId, a good one NotFound.
  const std::string cases_invalid[] = {"", std::string(201, 'a'), "a\tb", "a\nb", "a\u0085b", "a\x7f", "\x01"};
  // The list covers the empty id, one character over the limit of 200, and control characters,
  // including DEL and U+0085, which lies beyond ASCII.
  for (const auto& id : cases_invalid) {
    EXPECT_EQ(resolve(id), std::unexpected(Error::InvalidId)) << id;
  }
  // A lone 0xff byte is not valid UTF-8. The next two ids pass the check, one at exactly 200
  // characters and one with non-ASCII letters, and so get as far as the absent file.
  EXPECT_EQ(resolve("a\xff"), std::unexpected(Error::InvalidId));
  EXPECT_EQ(resolve(std::string(200, 'a')), std::unexpected(Error::NotFound));
  EXPECT_EQ(resolve("产物-1"), std::unexpected(Error::NotFound));
}

TEST_F(ArtifactRegistryTest, LastValidLineForTheIdWins) {
  write_registry({
      entry_line("doc", inside("first.md")),
      "",
      "   ",
      "not json at all",
      entry_line("other", inside("other.md")),
      entry_line("doc", inside("second.md")),
      R"({"v":2,"artifact_id":"doc","file_path":"/etc/passwd","filename":"a","ext":"b","created_at":"c"})",
      R"({"v":1,"artifact_id":"doc","file_path":"/x","filename":"a","ext":"b"})",
      R"({"v":1,"artifact_id":"doc","artifact_id":"doc","file_path":"/x","filename":"a","ext":"b","created_at":"c"})",
      R"({"v":"1","artifact_id":"doc","file_path":"/x","filename":"a","ext":"b","created_at":"c"})",
      R"({"v":1,"artifact_id":"doc","file_path":7,"filename":"a","ext":"b","created_at":"c"})",
      R"({"v":1,"artifact_id":"doc","file_path":"/x","filename":"a")",  // a partial last line
  });
  // Every line for doc after second.md has one defect: another version, a missing or repeated key,
  // a wrong value type, or a cut-off end. Such a line is passed over and neither hides the earlier
  // entry nor ends the scan.
  EXPECT_EQ(resolve("doc"), fs::path(inside("second.md")));
  EXPECT_EQ(resolve("other"), fs::path(inside("other.md")));
  // Ids are compared with case.
  EXPECT_EQ(resolve("Doc"), std::unexpected(Error::NotFound));
}

TEST_F(ArtifactRegistryTest, ExtraKeysAreAcceptedAndCarriageReturnsIgnored) {
  write_registry({entry_line("a", inside("a.md"), R"(,"size":3,"meta":{"k":1,"j":[1,1]})"),
                  entry_line("a", inside("b.md"), R"(,"meta":{"k":1,"k":2})")},  // a key twice, if nested
                 "\r\n");
  // The later line would win if it counted, so getting a.md shows that a key repeated inside a
  // nested object also disqualifies its line. Repeated array values, as in [1,1], do no harm.
  EXPECT_EQ(resolve("a"), fs::path(inside("a.md")));
}

TEST_F(ArtifactRegistryTest, AnIgnoredLineAloneGivesNotFound) {
  write_registry({R"({"v":2,"artifact_id":"a","file_path":"/x","filename":"a","ext":"b","created_at":"c"})",
                  R"({"v":1,"artifact_id":"b","file_path":"/x","filename":"a","ext":"b"})"});
  EXPECT_EQ(resolve("a"), std::unexpected(Error::NotFound));
  EXPECT_EQ(resolve("b"), std::unexpected(Error::NotFound));
}

TEST_F(ArtifactRegistryTest, MissingOrUnreadableRegistryIsNotFound) {
  EXPECT_EQ(resolve("a"), std::unexpected(Error::NotFound));
  // The entry itself is well formed; the stray byte after it is what makes the text invalid UTF-8.
  write_registry({entry_line("a", inside("a.md")) + "\xff"});
  EXPECT_EQ(resolve("a"), std::unexpected(Error::NotFound));
  // The file has to go first, because a folder can't be created at a path that a file occupies.
  fs::remove(locations().registry_path);
  fs::create_directory(locations().registry_path);  // a folder where the file should be
  EXPECT_EQ(resolve("a"), std::unexpected(Error::NotFound));
}

TEST_F(ArtifactRegistryTest, PathsOutsideTheFolderAreRejected) {
  const std::string b = base().string();
  // A plain string prefix test would take this folder for the artifact folder; the comparison has
  // to go by whole path components.
  const std::string sibling = (root.path() / "Documents" / "Veko-evil" / "a.md").string();
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {b + "/a.md", true},
      {b + "/sub/deeper/a.md", true},
      {b + "//a.md", true},        // repeated separators are dropped
      {b + "/./a.md", true},       // so is an inner current-directory step
      {b + "/../Veko/a.md", false},  // leaves and re-enters
      {b + "/sub/../../outside/a.md", false},
      {"Documents/Veko/a.md", false},  // relative
      {"./a.md", false},
      {sibling, false},  // a name that merely begins with the folder's
      {(root.path() / "outside" / "a.md").string(), false},
      {"/etc/passwd", false},
  };
  std::vector<std::string> lines;
  // Every case gets its own id, so one registry serves them all and no line overrides another.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    lines.push_back(entry_line("id" + std::to_string(i), cases[i].path));
  }
  write_registry(lines);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto resolved = resolve("id" + std::to_string(i));
    if (cases[i].accepted) {
      // Path equality goes by components, so a doubled separator compares equal to a single one,
      // while an inner "." step counts as a component and must still be present in the result.
      EXPECT_EQ(resolved, fs::path(cases[i].path)) << cases[i].path;  // as the entry gives it
    } else {
      EXPECT_EQ(resolved, std::unexpected(Error::PathRejected)) << cases[i].path;
    }
  }
}

// The line is chosen before its path is judged. A rejected path therefore ends the lookup and
// doesn't fall back to the older entry.
TEST_F(ArtifactRegistryTest, LaterRejectedPathStillWinsOverAnEarlierGoodOne) {
  write_registry({entry_line("a", inside("a.md")), entry_line("a", "/etc/passwd")});
  EXPECT_EQ(resolve("a"), std::unexpected(Error::PathRejected));
}

// Links are followed before the folder test, whether the link is the file itself or a folder on
// the way to it.
TEST_F(ArtifactRegistryTest, SymbolicLinksOutOfTheFolderAreRejected) {
  const fs::path secret = root.path() / "outside" / "secret.txt";
  std::ofstream(secret) << "secret";
  fs::create_symlink(secret, base() / "link.txt");
  fs::create_directory_symlink(root.path() / "outside", base() / "linked-dir");
  fs::create_directories(base() / "real");
  std::ofstream(base() / "real" / "ok.txt") << "ok";
  fs::create_symlink(base() / "real" / "ok.txt", base() / "inner-link.txt");
  write_registry({entry_line("file", inside("link.txt")), entry_line("dir", inside("linked-dir/secret.txt")),
                  entry_line("new", inside("linked-dir/not-yet.txt")), entry_line("inner", inside("inner-link.txt"))});
  EXPECT_EQ(resolve("file"), std::unexpected(Error::PathRejected));
  EXPECT_EQ(resolve("dir"), std::unexpected(Error::PathRejected));
  // The target doesn't exist, yet its parent is a link that leads outside, so the existing part of
  // the path has to be resolved even for a missing file.
  EXPECT_EQ(resolve("new"), std::unexpected(Error::PathRejected));
  // A link whose target stays inside is accepted, and the result is the link's own path, not
  // real/ok.txt.
  EXPECT_EQ(resolve("inner"), fs::path(inside("inner-link.txt")));
}

// Here the artifact folder is itself a link. If links were resolved in the entry's path but not in
// the folder's, a.md would land under Veko and look as if it were outside VekoLink.
TEST_F(ArtifactRegistryTest, ALinkedArtifactFolderStillHoldsItsFiles) {
  const fs::path linked_base = root.path() / "Documents" / "VekoLink";
  fs::create_directory_symlink(base(), linked_base);
  write_registry({entry_line("a", (linked_base / "a.md").string())});
  EXPECT_EQ(resolve_for_open({locations().registry_path, linked_base}, "a"), fs::path(linked_base / "a.md"));
}

TEST(ArtifactLocations, DerivedFromTheHomeFolder) {
  EXPECT_EQ(artifact_base_dir_for_home(fs::path("/home/u")), fs::path("/home/u/Documents/Veko"));
  EXPECT_EQ(artifact_base_dir_for_home(std::nullopt), std::nullopt);
  // An empty home counts as no home; joining onto it would give a relative folder.
  EXPECT_EQ(artifact_base_dir_for_home(fs::path()), std::nullopt);
  // The default depends on the environment running the test, so the checks apply just when there
  // is one.
  if (const auto registry = default_registry_path()) {
    EXPECT_EQ(registry->filename(), ".agent-artifacts.jsonl");
    EXPECT_EQ(registry->parent_path(), default_artifact_base_dir());
  }
}

}  // namespace
}  // namespace talvoro::app::agent_artifact_registry
