// What the updater accepts before anything is installed: minisign signatures checked against the
// trusted key, archives whose entries stay inside the install folder (in every format tar writes), the
// release's program in them, and which version is newer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>

#include "common/base64.hpp"
#include "framework/context.hpp"
#include "framework/updater/minisign.hpp"
#include "framework/updater/release_layout.hpp"
#include "framework/updater/signed_release.hpp"
#include "framework/updater/update_archive.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"
#include "support/time_limit.hpp"
#include "support/update_release.hpp"

namespace talvoro::framework::updater {
namespace {

using ::testing::HasSubstr;
using testing::names_in;
using testing::TarEntry;

// The span points into `text` without copying it, so the string must live as long as the span is
// used. A temporary passed inside a call, such as `testing::make_tar(...)`, lasts until the end of
// that full expression.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Parses the key, then the signature, then verifies, and hands back the first failure. A bad key
// is therefore reported even when the signature is good, which the empty key and the `%%%` key
// below rely on.
std::expected<void, std::string> check(const std::string& key, const std::string& signature,
                                       const std::string& content) {
  auto parsed_key = parse_public_key(key);
  if (!parsed_key) {
    return std::unexpected(parsed_key.error());
  }
  auto parsed_signature = parse_signature(signature);
  if (!parsed_signature) {
    return std::unexpected(parsed_signature.error());
  }
  return verify(*parsed_key, *parsed_signature, bytes_of(content));
}

// Each row changes one thing about a good key, signature and content, so its error can be traced
// to that change. Both signing algorithms are covered, with tampered content tried against each.
TEST(MinisignTest, AcceptsOnlyWhatTheTrustedKeySignedWithAnIntactTrustedComment) {
  const auto keys = testing::MinisignKeyPair::generate();
  const auto other = testing::MinisignKeyPair::generate();
  const std::string archive = "the archive's bytes";
  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string content;
    // Only a part of the message is matched, so the rest of the text may change without breaking a
    // row.
    std::string error;  // empty: accepted
  };
  // In the forged comment row the archive's own signature is still good: what fails is the second
  // minisign signature, which covers the trusted comment. In the row with another key the key ids
  // differ, and the refusal speaks of the key rather than of a signature that does not verify.
  const std::vector<Case> cases = {
      {"prehashed", keys.public_key_base64(), keys.sign(archive), archive, ""},
      {"raw", keys.public_key_base64(), keys.sign(archive, {.algorithm = "Ed"}), archive, ""},
      {"tampered content", keys.public_key_base64(), keys.sign(archive), archive + "!", "signature does not verify"},
      {"tampered raw content", keys.public_key_base64(), keys.sign(archive, {.algorithm = "Ed"}), "x" + archive,
       "signature does not verify"},
      {"another key", keys.public_key_base64(), other.sign(archive), archive, "signed with key"},
      {"forged trusted comment", keys.public_key_base64(),
       keys.sign(archive, {.forged_trusted_comment = "timestamp:1\tfile:other.tar.gz"}), archive,
       "trusted comment does not verify"},
      {"unknown algorithm", keys.public_key_base64(), keys.sign(archive, {.algorithm = "EX"}), archive,
       "unknown signature algorithm"},
      {"empty key", "", keys.sign(archive), archive, "no updater public key is configured"},
      {"key not base64", "%%%", keys.sign(archive), archive, "not valid base64"},
      {"signature not a signature file", keys.public_key_base64(), talvoro::common::base64_encode(std::string("hello")),
       archive, "not a minisign signature file"},
  };
  for (const auto& c : cases) {
    const auto outcome = check(c.key, c.signature, c.content);
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
    } else {
      // A case wrongly accepted ends the test here, because `error()` may not be read from a
      // result that holds a value.
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_THAT(outcome.error(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(MinisignTest, TheKeyFileIsTheOneARealKeyFileHas) {
  const auto keys = testing::MinisignKeyPair::generate();
  // 152 base64 characters are 38 groups of 4, which hold 112 to 114 bytes. A minisign key alone is
  // 42 bytes and would take 56 characters, so the length shows that the file's comment line is
  // encoded along with it.
  EXPECT_EQ(keys.public_key_base64().size(), 152u);
  const auto parsed = parse_public_key(keys.public_key_base64());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->key_id, keys.key_id);
}

// Only the reader is called here, with no install folder given: these entries have to be refused
// from the archive's bytes alone, before there is anything to unpack into.
TEST(UpdateArchiveTest, RefusesEveryEntryThatCouldLandOutsideTheInstallFolder) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error;
  };
  // A link's target counts from the folder the link is in: `../..` in `app` goes to the top and
  // then one above it. `sub/../../x` reads as `x` at the top by its text, yet is refused too; if
  // `sub` were itself a link, its `..` would start from wherever that leads. `a` and `./a` count
  // as the same path.
  const std::vector<Case> cases = {
      {"climbing path", {TarEntry::file("app/../../escape.txt", "x")}, "climbs out"},
      {"leading climb", {TarEntry::file("../escape.txt", "x")}, "climbs out"},
      {"absolute path", {TarEntry::file("/tmp/escape.txt", "x")}, "absolute path"},
      {"absolute link", {TarEntry::symlink("app/etc", "/etc")}, "points outside"},
      {"climbing link", {TarEntry::folder("app"), TarEntry::symlink("app/up", "../..")}, "points outside"},
      {"link climbing after a step", {TarEntry::folder("app"), TarEntry::symlink("app/up", "sub/../../x")},
       "points outside"},
      {"hard link", {TarEntry::file("a", "x"), TarEntry::hard_link("b", "/etc/passwd")}, "hard link"},
      {"duplicate", {TarEntry::file("a", "x"), TarEntry::file("./a", "y")}, "twice"},
      {"device", {TarEntry::character_device("dev/null")}, "has a kind the updater does not install"},
  };
  for (const auto& c : cases) {
    const auto entries = read_update_archive(bytes_of(testing::make_tar(c.entries)));
    ASSERT_FALSE(entries.has_value()) << c.name;
    EXPECT_THAT(entries.error(), HasSubstr(c.error)) << c.name;
  }
}

// Links that point down pass the archive's own checks; the disk writer still writes nothing through
// one, so that a link can never redirect what is unpacked after it.
TEST(UpdateArchiveTest, NothingIsUnpackedThroughALinkOfTheArchive) {
  struct Case {
    std::string name;
    // The entry whose path goes through `link`; its path is also what the expected error must
    // name.
    TarEntry through_link;
  };
  const std::vector<Case> cases = {
      {"file", TarEntry::file("link/planted.txt", "x")},
      {"folder", TarEntry::folder("link/planted")},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    const auto install = temp.path() / "app";
    std::filesystem::create_directories(install);
    std::ofstream(install / "old.txt") << "old";
    // The order matters: `real` and the link to it come before the entry that goes through the
    // link, so the link already stands when that entry is unpacked.
    const std::string tar =
        testing::make_tar({TarEntry::folder("real"), TarEntry::symlink("link", "real"), c.through_link});
    // The reader has to accept the archive, or the refusal below could come from its checks and
    // the disk writer would go untested.
    ASSERT_TRUE(read_update_archive(bytes_of(tar)).has_value()) << c.name;

    const auto installed = install_update_archive(bytes_of(tar), common::PrivateFolder(install));
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_THAT(installed.error(), HasSubstr("could not create `" + c.through_link.path + "`")) << c.name;
    // By the time the writer refuses, part of the archive has been unpacked. The old content still
    // being here, and `app` standing alone in the next check, show that this happened elsewhere
    // and was removed.
    EXPECT_TRUE(std::filesystem::exists(install / "old.txt")) << c.name;
    EXPECT_THAT(names_in(temp.path()), ::testing::ElementsAre("app")) << c.name;
  }
}

// One archive gathers the shapes an install has to cope with, and the old content must be gone
// afterwards rather than merged with the new.
TEST(UpdateArchiveTest, InstallsFilesFoldersAndInwardLinksAndReplacesTheWholeOldContent) {
  testing::TempDir temp;
  const auto install = temp.path() / "app";
  std::filesystem::create_directories(install);
  std::ofstream(install / "old.txt") << "old";

  // At 120 bytes the folder's name is too long for the 100-byte name field of a tar header, so the
  // path has to be carried some other way.
  const std::string long_folder(120, 'd');
  // `./` names the install folder itself. `share` and the long folder have no entry of their own,
  // so they must be made for the files in them. `late` is listed after its file, so its 0700 has
  // to reach a folder that already exists. The 1500 bytes fill two 512-byte blocks and 476 bytes
  // of a third, which tests that the padding is skipped.
  const std::string tar = testing::make_tar({
      TarEntry::folder("./"),
      TarEntry::folder("./bin"),
      TarEntry::file("./bin/talvoro", "#!/bin/sh\n", 0755),
      TarEntry::file("share/readme.txt", std::string(1500, 'r')),
      TarEntry::file(long_folder + "/deep.txt", "deep"),
      TarEntry::symlink("current", "bin/talvoro"),
      TarEntry::file("bin/set-id", "x", 06777),
      TarEntry::file("late/first.txt", "before its folder"),
      TarEntry::folder("late", 0700),
  });
  // The other installs above pass a plain tar; this one is compressed, and the same call has to
  // take both.
  ASSERT_TRUE(install_update_archive(bytes_of(testing::gzip(tar)), common::PrivateFolder(install)));

  EXPECT_FALSE(std::filesystem::exists(install / "old.txt"));
  EXPECT_EQ(std::filesystem::file_size(install / "share/readme.txt"), 1500u);
  EXPECT_EQ(std::filesystem::file_size(install / long_folder / "deep.txt"), 4u);
  EXPECT_EQ(std::filesystem::read_symlink(install / "current"), "bin/talvoro");
  EXPECT_EQ(testing::file_mode(install / "bin/talvoro"), 0755u);
  // The archive asks for 06777. Dropping the set-id bits (06000) and the write bits of group and
  // others (0022) leaves 0755.
  EXPECT_EQ(testing::file_mode(install / "bin/set-id"), 0755u) << "no set-id bits, nobody else may write";
  EXPECT_EQ(testing::file_mode(install / "late"), 0700u);
  EXPECT_EQ(std::filesystem::file_size(install / "late/first.txt"), 17u);
  // Nothing but the install folder is left beside it.
  EXPECT_THAT(names_in(temp.path()), ::testing::ElementsAre("app"));
}

// Root writes into a folder whatever its mode, so the install runs as an ordinary user. A folder its
// owner may not search (0600, 0400) gets its mode only after the folders below it have theirs.
TEST(UpdateArchiveTest, ReadOnlyFoldersAreInstalledWithTheirContentAndReplacedByTheNextUpdate) {
  testing::TempDir temp;
  constexpr uid_t kOrdinaryUser = 65534;
  if (::geteuid() == 0) {
    // The install makes its staging folder beside `app`, so the ordinary user needs to own the
    // folder that holds both.
    ASSERT_EQ(::chown(temp.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  const auto install = temp.path() / "app";
  // `share` and `share/docs` are listed read-only before what goes into them. Had they their 0555
  // as soon as they were made, an ordinary user could not create `share/docs/readme.txt`, so the
  // modes have to wait until the content is there.
  const std::string tar = testing::make_tar({
      TarEntry::folder("share", 0555),
      TarEntry::folder("share/docs", 0555),
      TarEntry::file("share/docs/readme.txt", "read me"),
      TarEntry::file("share/top.txt", "top"),
      TarEntry::file("bin/talvoro", "#!/bin/sh\n", 0755),
      TarEntry::folder("unsearchable", 0600),
      TarEntry::folder("unsearchable/inner", 0555),
      TarEntry::file("unsearchable/inner/kept.txt", "kept"),
      TarEntry::folder("read-only", 0400),
      TarEntry::folder("read-only/inner", 0700),
  });
  // Giving up root cannot be undone, so it happens in a child and the test itself keeps its rights
  // for the checks below.
  const auto run = testing::run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
    // The group has to change first: once the user is no longer root, `setgid` would be refused.
    if (::geteuid() == 0 && (::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0)) {
      return "could not become an ordinary user";
    }
    // The second round installs over the first one's result, so it must also delete read-only and
    // unsearchable folders, whose entries even their owner cannot remove until the modes are
    // loosened.
    for (const char* round : {"first", "second"}) {
      if (auto installed = install_update_archive(bytes_of(tar), common::PrivateFolder(install)); !installed) {
        return fmt::format("{} install: {}", round, installed.error());
      }
    }
    return "installed";
  });
  ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
  EXPECT_EQ(run.result, "installed");
  EXPECT_EQ(testing::file_mode(install / "share"), 0555u);
  EXPECT_EQ(testing::file_mode(install / "share/docs"), 0555u);
  std::ifstream readme(install / "share/docs/readme.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(readme), {}), "read me");
  // The content the second install replaced, read-only folders and all, went with its staging folder.
  EXPECT_THAT(names_in(temp.path()), ::testing::ElementsAre("app"));
  // These modes have to be checked before the loop below adds the owner's bits to the same
  // folders.
  EXPECT_EQ(testing::file_mode(install / "unsearchable"), 0600u);
  EXPECT_EQ(testing::file_mode(install / "read-only"), 0400u);
  // Searchable again, so that what is below them can be looked at, and removed by an ordinary user.
  for (const auto* folder : {"share", "share/docs", "unsearchable", "read-only"}) {
    std::filesystem::permissions(install / folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  }
  EXPECT_EQ(testing::file_mode(install / "unsearchable/inner"), 0555u);
  EXPECT_EQ(testing::file_mode(install / "read-only/inner"), 0700u);
  // `inner` is 0555 and holds a file, which an ordinary user could not delete from it when the
  // temporary folder is cleared away. `read-only/inner` is 0700 already and needs no such change.
  std::filesystem::permissions(install / "unsearchable/inner", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
}

// Archive paths have no length limit, the system's calls given a whole path have one (4096 bytes).
// Root's access bypass would hide a folder its owner may not enter, so the updates run as an ordinary
// user: an accepted update, one over it that replaces its content, and one the disk writer refuses.
TEST(UpdateArchiveTest, FoldersPastThePathLimitGetTheirModesAndLeaveNothingBehind) {
  testing::TempDir temp;
  constexpr uid_t kOrdinaryUser = 65534;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(temp.path().c_str(), kOrdinaryUser, kOrdinaryUser), 0);
  }
  const auto install = temp.path() / "app";
  std::string deep(200, 'd');
  // Starts at 200 bytes and adds a slash and 199 letters each time: 24 rounds make 5000, in 25
  // folders. The whole is past 4096, while each name stays below the usual limit of 255 bytes for
  // a single one.
  while (deep.size() < 5000) {
    deep += "/" + std::string(199, 'd');
  }
  ASSERT_EQ(deep.size(), 5000u);
  // `sealed` lies inside a folder that is itself read-only, so both the unpacking and the later
  // removal meet restricted modes beyond the path limit.
  const std::vector<TarEntry> release = {
      TarEntry::folder(deep, 0555),
      TarEntry::file(deep + "/inside.txt", "deep"),
      TarEntry::folder(deep + "/sealed", 0500),
      TarEntry::file(deep + "/sealed/inside.txt", "sealed"),
      TarEntry::folder("top", 0555),
      TarEntry::file("top/inside.txt", "top"),
  };
  // The additions go last, so the deep tree is already unpacked when the writer refuses the file
  // behind the link, and the clean-up after the refusal has to remove that tree as well.
  std::vector<TarEntry> refused = release;
  refused.insert(refused.end(), {TarEntry::folder("real"), TarEntry::symlink("link", "real"),
                                 TarEntry::file("link/planted.txt", "x")});
  const std::string accepted_tar = testing::make_tar(release);
  const std::string refused_tar = testing::make_tar(refused);
  const auto run = testing::run_in_child_within(std::chrono::seconds(20), [&]() -> std::string {
    if (::geteuid() == 0 && (::setgid(kOrdinaryUser) != 0 || ::setuid(kOrdinaryUser) != 0)) {
      return "could not become an ordinary user";
    }
    std::string outcomes;
    // The first install fills an empty place, the second replaces a deep tree with another, and
    // the third fails, so what is checked afterwards is still the second one's content.
    for (const auto* tar : {&accepted_tar, &accepted_tar, &refused_tar}) {
      const auto installed = install_update_archive(bytes_of(*tar), common::PrivateFolder(install));
      outcomes += installed ? "installed;" : "refused;";
    }
    return outcomes;
  });
  ASSERT_EQ(run.outcome, testing::ChildRun::Outcome::Finished) << testing::describe(run.outcome);
  EXPECT_EQ(run.result, "installed;installed;refused;");
  // `install / deep` as one path would be refused by the system for its length, so the folder and
  // the path below it are handed over separately.
  EXPECT_EQ(testing::file_mode_below(install, deep), 0555u);
  EXPECT_EQ(testing::file_mode_below(install, deep + "/sealed"), 0500u);
  EXPECT_EQ(testing::file_mode_below(install, "top"), 0555u);
  EXPECT_EQ(testing::file_mode_below(install, deep + "/sealed/inside.txt"), 0644u);
  EXPECT_THAT(names_in(temp.path()), ::testing::ElementsAre("app"));
}

// All cases share one install folder, so each must leave `old.txt` in place for the next one to
// find.
TEST(UpdateArchiveTest, AMalformedArchiveLeavesTheInstalledContentAlone) {
  testing::TempDir temp;
  const auto install = temp.path() / "app";
  std::filesystem::create_directories(install);
  std::ofstream(install / "old.txt") << "old";
  std::string tar = testing::make_tar({TarEntry::file("a.txt", std::string(2000, 'a'))});
  // A tar is made of 512-byte blocks: a header, then the content padded to whole blocks, and two
  // zero blocks at the end. The first 1024 bytes thus hold the header and only 512 of the 2000
  // bytes of content, and cutting the last 1024 takes off the end marker while the file stays
  // whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cut short", tar.substr(0, 1024)},
      {"not a tar", std::string(2048, 'z')},
      {"corrupt gzip", testing::gzip(tar).substr(0, 40)},
      {"no end marker", tar.substr(0, tar.size() - 1024)},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(install_update_archive(bytes_of(bytes), common::PrivateFolder(install)).has_value()) << name;
    EXPECT_TRUE(std::filesystem::exists(install / "old.txt")) << name;
  }
}

// What `tar czf` writes of a release folder: GNU long-name entries for paths past 100 bytes, and with
// --format=pax extended headers for those, for names that are not ASCII and for times past 2242.
TEST(UpdateArchiveTest, ArchivesWrittenByTarInstallWhateverTheirFormat) {
  for (const auto format : {testing::TarFormat::Gnu, testing::TarFormat::Pax}) {
    SCOPED_TRACE(format == testing::TarFormat::Gnu ? "gnu" : "pax");
    testing::TempDir temp;
    const auto release = temp.path() / "release" / "talvoro-0.3.0";
    // 6 bytes for `share/`, four times 71 and 9 for `notes.txt` make 299, well past the 100 bytes
    // of a header's name field.
    const std::string long_path = fmt::format("share/{0}/{0}/{0}/{0}/notes.txt", std::string(70, 'n'));
    const std::string non_ascii = "configs/词典/用户词典-é.txt";
    std::filesystem::create_directories((release / long_path).parent_path());
    std::filesystem::create_directories((release / non_ascii).parent_path());
    std::ofstream(release / "talvoro") << "#!/bin/sh\n";
    std::filesystem::permissions(release / "talvoro", std::filesystem::perms(0755));
    std::ofstream(release / long_path) << "long";
    std::ofstream(release / non_ascii) << "词";
    std::ofstream(release / "late.txt") << "late";
    // A header's time field holds 11 octal digits, up to 8589934591 seconds, which ends in 2242.
    // This value is larger, so tar has to write it in another form.
    const timespec year_2300[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (release / "late.txt").c_str(), year_2300, 0), 0);
    std::filesystem::create_symlink("talvoro", release / "current");
    const std::string archive = testing::tar_czf(release.parent_path(), "talvoro-0.3.0", format);

    const auto entries = read_update_archive(bytes_of(archive));
    ASSERT_TRUE(entries.has_value()) << entries.error();
    // The program is found because it was made 0755 above and because files lie under `configs`.
    EXPECT_EQ(find_release_program(*entries, "0.3.0"), "talvoro-0.3.0/talvoro");
    const auto install = temp.path() / "app";
    ASSERT_TRUE(install_update_archive(bytes_of(archive), common::PrivateFolder(install)).has_value());
    const auto installed = install / "talvoro-0.3.0";
    EXPECT_EQ(std::filesystem::file_size(installed / long_path), 4u);
    // The file holds a single character, which takes three bytes in UTF-8.
    EXPECT_EQ(std::filesystem::file_size(installed / non_ascii), 3u);
    EXPECT_TRUE(std::filesystem::exists(installed / "late.txt"));
    EXPECT_EQ(std::filesystem::read_symlink(installed / "current"), "talvoro");
    EXPECT_EQ(testing::file_mode(installed / "talvoro"), 0755u);
  }
}

TEST(ReleaseLayoutTest, OnlyAnArchiveHoldingTheVersionsProgramAndItsConfigurationIsARelease) {
  using Kind = ArchiveEntry::Kind;
  // The mode defaults to one the owner may run, so a row names a mode only where it matters. A
  // link needs a target, but no row depends on which.
  const auto entry = [](Kind kind, std::string path, std::uint32_t mode = 0755) {
    return ArchiveEntry{kind, std::move(path), kind == Kind::Link ? "elsewhere" : "", mode, 0};
  };
  const ArchiveEntry configs = entry(Kind::Folder, "talvoro-0.3.0/configs");
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    std::string version;
    std::expected<std::string, std::string> found;
  };
  const std::string no_program = "the update archive holds no program `talvoro-0.3.0/talvoro`";
  const std::string not_runnable = "the update archive's `talvoro-0.3.0/talvoro` is not a program its owner may run";
  const std::string no_configs = "the update archive holds no folder `talvoro-0.3.0/configs` beside its program";
  // Only the owner's run bit counts: 0645 lets others run the program and 0654 its group, and both
  // are refused. `configs` needs no entry of its own when a file lies below it, but `configs.txt`
  // must not pass for it merely because the name begins alike.
  const std::vector<Case> cases = {
      {"release", {entry(Kind::File, "talvoro-0.3.0/talvoro"), configs, entry(Kind::File, "talvoro-0.3.0/README")},
       "0.3.0", "talvoro-0.3.0/talvoro"},
      {"v prefix", {entry(Kind::File, "talvoro-0.3.0/talvoro"), configs}, "v0.3.0", "talvoro-0.3.0/talvoro"},
      {"configs only through a file", {entry(Kind::File, "talvoro-0.3.0/talvoro"),
                                       entry(Kind::File, "talvoro-0.3.0/configs/rules.yaml", 0644)},
       "0.3.0", "talvoro-0.3.0/talvoro"},
      {"no top folder", {entry(Kind::File, "talvoro"), entry(Kind::Folder, "configs")}, "0.3.0",
       std::unexpected(no_program)},
      {"another version", {entry(Kind::File, "talvoro-0.2.9/talvoro"), entry(Kind::Folder, "talvoro-0.2.9/configs")},
       "0.3.0", std::unexpected(no_program)},
      {"program not runnable", {entry(Kind::File, "talvoro-0.3.0/talvoro", 0644), configs}, "0.3.0",
       std::unexpected(not_runnable)},
      {"program only others may run", {entry(Kind::File, "talvoro-0.3.0/talvoro", 0645), configs}, "0.3.0",
       std::unexpected(not_runnable)},
      {"program only its group may run", {entry(Kind::File, "talvoro-0.3.0/talvoro", 0654), configs}, "0.3.0",
       std::unexpected(not_runnable)},
      {"program a folder", {entry(Kind::Folder, "talvoro-0.3.0/talvoro"), configs}, "0.3.0",
       std::unexpected(not_runnable)},
      {"program a link", {entry(Kind::Link, "talvoro-0.3.0/talvoro"), configs}, "0.3.0",
       std::unexpected(not_runnable)},
      {"no configs", {entry(Kind::File, "talvoro-0.3.0/talvoro"), entry(Kind::File, "talvoro-0.3.0/configs.txt")},
       "0.3.0", std::unexpected(no_configs)},
      {"configs a file", {entry(Kind::File, "talvoro-0.3.0/talvoro"), entry(Kind::File, "talvoro-0.3.0/configs")},
       "0.3.0", std::unexpected(no_configs)},
      {"configs a link", {entry(Kind::File, "talvoro-0.3.0/talvoro"), entry(Kind::Link, "talvoro-0.3.0/configs")},
       "0.3.0", std::unexpected(no_configs)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_release_program(c.entries, c.version), c.found) << c.name;
  }
}

// A good signature alone is not enough: an older archive, signed properly at the time, could be
// offered again. The comment's file and version are therefore held against the manifest and the
// running version.
TEST(SignedReleaseTest, TheTrustedCommentMustNameTheManifestsArchiveAndANewerVersion) {
  const auto running = *parse_semantic_version("0.2.8");
  const auto manifest = [](std::string version, std::string url) {
    UpdateManifest offered;
    // Has to come before the next line, which moves `version` away. The text keeps its `v`, while
    // the parsed version is made without it.
    offered.version = *parse_semantic_version(version.starts_with('v') ? version.substr(1) : version);
    offered.version_text = std::move(version);
    offered.archive_url = std::move(url);
    return offered;
  };
  struct Case {
    std::string name;
    std::string trusted_comment;
    UpdateManifest offered;
    std::string error;  // empty: accepted
  };
  const std::string url = "https://releases.example/download/talvoro-0.3.0.tar.gz";
  // The fields are separated by tabs and may come in either order. The archive's name is the last
  // part of the URL's path, without `?token=abc#part`. In the last row `version:0.3.0` stands
  // inside the file field, so it does not count as a version field.
  const std::vector<Case> cases = {
      {"named as offered", "timestamp:1\tfile:talvoro-0.3.0.tar.gz\tversion:0.3.0", manifest("0.3.0", url), ""},
      {"v prefixes and a query", "version:v0.3.0\tfile:talvoro-0.3.0.tar.gz",
       manifest("v0.3.0", url + "?token=abc#part"), ""},
      {"same as running", "file:talvoro-0.3.0.tar.gz\tversion:0.2.8", manifest("0.2.8", url),
       "the signed update 0.2.8 is not newer than this version 0.2.8"},
      {"older than running", "file:talvoro-0.3.0.tar.gz\tversion:0.2.7", manifest("0.2.7", url),
       "the signed update 0.2.7 is not newer than this version 0.2.8"},
      {"another version", "file:talvoro-0.3.0.tar.gz\tversion:0.3.1", manifest("0.3.0", url),
       "the update archive was signed for version 0.3.1, not for the manifest's 0.3.0"},
      {"no file", "timestamp:1\tversion:0.3.0", manifest("0.3.0", url),
       "the update signature's trusted comment names no file"},
      {"empty version", "file:talvoro-0.3.0.tar.gz\tversion:", manifest("0.3.0", url),
       "the update signature's trusted comment names no version"},
      {"version only inside the file name", "file:talvoro-version:0.3.0.tar.gz", manifest("0.3.0", url),
       "the update signature's trusted comment names no version"},
  };
  for (const auto& c : cases) {
    // The running version is given twice, parsed for the comparison and as the text that the
    // messages show.
    const auto checked = check_signed_release(c.trusted_comment, c.offered, running, "0.2.8");
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      EXPECT_EQ(checked, std::unexpected(c.error)) << c.name;
    }
  }
}

// Each pair differs in a single rule of semantic versioning, so a failure points to the rule that
// broke.
TEST(SemanticVersionTest, PrecedenceFollowsNumbersThenPreReleases) {
  // Dereferences without a check, so only texts that parse as versions may be passed.
  const auto v = [](std::string_view text) { return *parse_semantic_version(text); };
  EXPECT_EQ(compare_precedence(v("0.2.9"), v("0.2.8")), std::strong_ordering::greater);
  // Compared as text, `10` would come before `9`; as numbers the minor version 10 is the newer
  // one.
  EXPECT_EQ(compare_precedence(v("0.10.0"), v("0.9.9")), std::strong_ordering::greater);
  // Build metadata after `+` has no part in precedence, so neither version counts as an update of
  // the other.
  EXPECT_EQ(compare_precedence(v("0.2.8"), v("0.2.8+build.7")), std::strong_ordering::equal);
  EXPECT_EQ(compare_precedence(v("1.0.0-rc.1"), v("1.0.0")), std::strong_ordering::less);
  // The numeric part of a pre-release is also compared as a number: 2 comes before 10.
  EXPECT_EQ(compare_precedence(v("1.0.0-rc.2"), v("1.0.0-rc.10")), std::strong_ordering::less);
  // An identifier made only of digits ranks below one with letters.
  EXPECT_EQ(compare_precedence(v("1.0.0-alpha"), v("1.0.0-1")), std::strong_ordering::greater);
  // When all the identifiers they share are equal, the pre-release with more of them is the newer.
  EXPECT_EQ(compare_precedence(v("1.0.0-alpha"), v("1.0.0-alpha.1")), std::strong_ordering::less);
}

}  // namespace
}  // namespace talvoro::framework::updater
