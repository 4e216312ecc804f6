// The suite as a user gets it: the Debian package built by CPack from this
// build tree, unpacked into a temporary root, and a `cmake --install` into a
// prefix with DESTDIR. The installed programs answer --help and --version,
// the installed tivand loads and reports, the installed demo takes its
// missing-driver path in a terminal, and the manual pages render.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"tivanlog", "tivantime", "tivandemo"};

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs argv to its end with the given extra environment, in folder cwd (or
// here); stdout and stderr apart.
Result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
           const std::string& cwd = "") {
  char out_name[] = "/tmp/tivan-install-out-XXXXXX";
  char err_name[] = "/tmp/tivan-install-err-XXXXXX";
  Result r;
  int out_fd = mkstemp(out_name);
  if (out_fd < 0) return r;
  int err_fd = mkstemp(err_name);
  if (err_fd < 0) {
    close(out_fd);
    unlink(out_name);
    return r;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.push_back(*e);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_copy = args;
  for (auto& s : args_copy) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out_fd);
  close(err_fd);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out_name);
  r.err = slurp(err_name);
  unlink(out_name);
  unlink(err_name);
  return r;
}

// The package that the fixture test install.package built from this build
// tree (package.cmake), unpacked under PKG_DIR/root; and a temporary folder.
class InstalledSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tivan-install-XXXXXX";
    if (mkdtemp(tmpl)) work_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
  }

  // The package's path, or "" when the fixture did not build it.
  static std::string package() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(PKG_DIR, ec))
      if (e.path().extension() == ".deb" && fs::is_directory(root())) return e.path();
    return "";
  }
  static std::string root() { return PKG_DIR "/root"; }
  static std::string bin(const std::string& name) { return root() + "/usr/bin/" + name; }

  std::string work_;
  const std::string pack_log_ = "no package in " PKG_DIR + slurp(PKG_DIR "/package.log");
};

TEST_F(InstalledSuite, PackageIsNamedVersionedAndDependsOnTheRuntimeLibraries) {
  std::string deb = package();
  ASSERT_FALSE(deb.empty()) << pack_log_;
  EXPECT_EQ(fs::path(deb).filename().string().rfind("tivan_" TIVAN_VERSION "_", 0), 0u) << deb;
  Result f = run({DPKG_DEB_BIN, "-f", deb, "Package", "Version", "Depends"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_NE(f.out.find("Package: tivan\n"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("Version: " TIVAN_VERSION "\n"), std::string::npos) << f.out;
  for (const char* lib : {"libncursesw6", "libtinfo6", "libc6"})
    EXPECT_NE(f.out.find(lib), std::string::npos) << lib << " missing in: " << f.out;
  // Runtime libraries only: no development packages.
  EXPECT_EQ(f.out.find("-dev"), std::string::npos) << f.out;
}

TEST_F(InstalledSuite, PackageHoldsProgramsPagesUnitAndReadme) {
  ASSERT_FALSE(package().empty()) << pack_log_;
  for (const char* p : {"tivanlog", "tivantime", "tivandemo", "tivand", "tivanview", "tivanpub"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(access(bin(p).c_str(), X_OK), 0);
    EXPECT_TRUE(fs::exists(root() + "/usr/share/man/man1/" + p + ".1.gz"));
  }
  EXPECT_TRUE(fs::exists(root() + "/usr/share/man/man5/tivan-log.5.gz"));
  for (const char* doc : {"README.md", "copyright", "changelog.gz"})
    EXPECT_TRUE(fs::exists(root() + "/usr/share/doc/tivan/" + doc)) << doc;
  std::string unit = slurp(root() + "/usr/lib/systemd/user/tivand.service");
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/tivand --foreground"), std::string::npos) << unit;
  unit = slurp(root() + "/usr/lib/systemd/user/tivanpub@.service");
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/tivanpub $TIVANPUB_OPTIONS %f"), std::string::npos)
      << unit;
  unit = slurp(root() + "/usr/lib/systemd/user/tivanlog@.service");
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/tivanlog --run %f $TIVANLOG_OPTIONS"), std::string::npos)
      << unit;
}

// The archive's own modes (the fixture packs under umask 077): folders
// 0755, programs 0755, every other file 0644, all root's.
TEST_F(InstalledSuite, PackageModesDoNotDependOnTheUmask) {
  std::string deb = package();
  ASSERT_FALSE(deb.empty()) << pack_log_;
  Result list = run({DPKG_DEB_BIN, "-c", deb});
  ASSERT_EQ(list.status, 0) << list.err;
  std::istringstream lines(list.out);
  int entries = 0;
  for (std::string line; std::getline(lines, line); ++entries) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    if (mode[0] == 'd')
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
    else if (path.rfind("./usr/bin/", 0) == 0)
      EXPECT_EQ(mode, "-rwxr-xr-x") << line;
    else
      EXPECT_EQ(mode, "-rw-r--r--") << line;
  }
  EXPECT_GE(entries, 20) << list.out;
}

TEST_F(InstalledSuite, ManualPagesRenderWithoutWarnings) {
  ASSERT_FALSE(package().empty()) << pack_log_;
  int pages = 0;
  for (const char* dir : {"/usr/share/man/man1", "/usr/share/man/man5"}) {
    for (const auto& e : fs::directory_iterator(root() + dir)) {
      SCOPED_TRACE(e.path().string());
      ++pages;
      Result r =
          run({"man", "--warnings", "-l", e.path()}, {"MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("NAME"), std::string::npos);
      EXPECT_NE(r.out.find("SEE ALSO"), std::string::npos);
    }
  }
  EXPECT_GE(pages, 5);
}

TEST_F(InstalledSuite, InstalledProgramsAnswerHelpVersionAndRefuseOtherArguments) {
  ASSERT_FALSE(package().empty()) << pack_log_;
  for (const char* p : {"tivanlog", "tivantime", "tivandemo", "tivand"}) {
    SCOPED_TRACE(p);
    Result help = run({bin(p), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + p, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
  }
  // All five give their version in one form.
  for (const char* p : {"tivanlog", "tivantime", "tivandemo", "tivand", "tivanview"}) {
    SCOPED_TRACE(p);
    Result ver = run({bin(p), "--version"});
    EXPECT_EQ(ver.status, 0);
    EXPECT_EQ(ver.out, std::string(p) + " (TIVAN) " TIVAN_VERSION "\n");
    EXPECT_EQ(ver.err, "");
  }
  for (const char* p : kPrograms) {
    SCOPED_TRACE(p);
    Result bad = run({bin(p), "--card", "sim"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1) << bad.err;
  }
}

TEST_F(InstalledSuite, InstalledDriverLoadsAndReports) {
  ASSERT_FALSE(package().empty()) << pack_log_;
  tivan_test::TempRuntimeDir empty;
  Result none = run({bin("tivand"), "--status"}, {"XDG_RUNTIME_DIR=" + empty.path()});
  EXPECT_EQ(none.status, 1) << none.out << none.err;

  tivan_test::TivandProcess drv({"--card", "fixed:42"}, bin("tivand"), "");
  ASSERT_TRUE(drv.started()) << drv.log();
  std::string out;
  EXPECT_EQ(drv.run({"--status"}, &out), 0) << out;
  EXPECT_NE(out.find("driver loaded"), std::string::npos) << out;
  EXPECT_EQ(drv.run({"--unload"}, &out), 0) << out;
  EXPECT_EQ(drv.wait_end(10000), 0);
}

TEST_F(InstalledSuite, InstalledDemoSaysWhenTheDriverIsMissing) {
  ASSERT_FALSE(package().empty()) << pack_log_;
  tivan_test::TempRuntimeDir empty;
  e2e::TmuxSession s(bin("tivandemo"), {{"XDG_RUNTIME_DIR", empty.path()}});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_exit(20000)) << s.dump();
  EXPECT_EQ(s.exit_status(), 1);
  EXPECT_TRUE(s.wait_for("TIVAN Drivers Not Loaded", 1000)) << s.dump();
}

// make install's path: cmake --install with a prefix and DESTDIR puts every
// file under DESTDIR, the unit naming the prefix's tivand as systemd reads
// it, and the manifest (which make uninstall reads) lists exactly what was
// installed. Under umask 077 too, folders come out 0755 and files 0644 or
// 0755, so that other users can run the programs.
TEST_F(InstalledSuite, InstallHonoursPrefixAndDestdir) {
  ASSERT_FALSE(work_.empty());
  const struct {
    std::string prefix;
    std::string exec_start;  // as the unit must say it
  } cases[] = {
      {"/opt/tivan-test", "ExecStart=/opt/tivan-test/bin/tivand --foreground"},
      {"/opt/ti van", "ExecStart=\"/opt/ti van/bin/tivand\" --foreground"},
      // % starts a specifier; a $ in the program's path is not expanded.
      {"/opt/t%h$HOME", "ExecStart=\"/opt/t%%h$HOME/bin/tivand\" --foreground"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string destdir = work_ + "/dest" + std::to_string(n++);
    Result r = run({"sh", "-c", "umask 077 && exec \"$0\" \"$@\"", CMAKE_BIN, "--install",
                    BUILD_DIR, "--prefix", c.prefix},
                   {"DESTDIR=" + destdir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string under = destdir + c.prefix;
    for (const char* p :
         {"tivanlog", "tivantime", "tivandemo", "tivand", "tivanview", "tivanpub"}) {
      EXPECT_EQ(access((under + "/bin/" + p).c_str(), X_OK), 0) << p;
      EXPECT_TRUE(fs::exists(under + "/share/man/man1/" + p + ".1.gz")) << p;
    }
    EXPECT_TRUE(fs::exists(under + "/share/doc/tivan/README.md"));
    std::string unit = slurp(under + "/lib/systemd/user/tivand.service");
    EXPECT_NE(unit.find("\n" + c.exec_start), std::string::npos) << unit;
    // tivanpub's template names the same folder's tivanpub.
    std::string pub_exec = c.exec_start.substr(0, c.exec_start.find(" --foreground"));
    pub_exec.replace(pub_exec.rfind("tivand"), 6, "tivanpub");
    unit = slurp(under + "/lib/systemd/user/tivanpub@.service");
    EXPECT_NE(unit.find("\n" + pub_exec + " $TIVANPUB_OPTIONS %f"), std::string::npos) << unit;
    std::string log_exec = pub_exec;
    log_exec.replace(log_exec.rfind("tivanpub"), 8, "tivanlog");
    unit = slurp(under + "/lib/systemd/user/tivanlog@.service");
    EXPECT_NE(unit.find("\n" + log_exec + " --run %f $TIVANLOG_OPTIONS"), std::string::npos) << unit;

    std::string manifest = slurp(BUILD_DIR "/install_manifest.txt");
    std::istringstream lines(manifest);
    int listed = 0;
    for (std::string line; std::getline(lines, line); ++listed) {
      // The manifest names the installed paths without DESTDIR.
      EXPECT_EQ(line.rfind(c.prefix + "/", 0), 0u) << line;
      EXPECT_TRUE(fs::exists(destdir + line)) << line;
    }
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(destdir)) {
      const auto perms = e.symlink_status().permissions();
      const bool program = e.path().parent_path() == under + "/bin";
      if (e.is_directory() || program) {
        EXPECT_EQ(perms, fs::perms(0755)) << e.path();
      } else {
        EXPECT_EQ(perms, fs::perms(0644)) << e.path();
      }
      if (!e.is_directory()) ++files;
    }
    EXPECT_EQ(files, listed) << manifest;

    // The installed demo runs from there too.
    Result ver = run({under + "/bin/tivandemo", "--version"});
    EXPECT_EQ(ver.status, 0);
  }
  // A prefix systemd could not start tivand from is refused before anything
  // is installed.
  for (const char* prefix : {"/opt/a\"b", "/opt/a'b", "/opt/a\nb"}) {
    SCOPED_TRACE(prefix);
    const std::string destdir = work_ + "/refused";
    Result r = run({CMAKE_BIN, "--install", BUILD_DIR, "--prefix", prefix}, {"DESTDIR=" + destdir});
    EXPECT_NE(r.status, 0);
    std::istringstream words(r.err);  // CMake wraps its message
    std::string one_line, word;
    while (words >> word) one_line += word + " ";
    EXPECT_NE(one_line.find("with which systemd cannot start tivand"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(destdir));
  }
}

// make uninstall removes what make install put in the same destination:
// two staged trees and a file of the package's (what cpack's install, under
// /usr, wrote into install_manifest.txt) stay; folders the install made go
// once empty, and one that was there before stays.
TEST_F(InstalledSuite, UninstallRemovesWhatMakeInstallPutThere) {
  ASSERT_FALSE(work_.empty());
  const std::string a = work_ + "/a", b = work_ + "/b";
  fs::create_directories(a + "/opt/keep");
  // make install and make uninstall run this with the same arguments.
  auto make = [&](const char* target, const std::string& destdir) {
    return run({"bash", SOURCE_DIR "/scripts/install.sh", target, BUILD_DIR, "/opt/t"},
               {"DESTDIR=" + destdir});
  };
  // The two trees' installs, then a package's into the build's manifest.
  for (const std::string& d : {a, b}) {
    Result r = make("install", d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  std::ofstream(BUILD_DIR "/install_manifest.txt") << "/usr/bin/tivand\n";
  fs::create_directories(a + "/usr/bin");
  std::ofstream(a + "/usr/bin/tivand") << "the package's\n";
  std::ofstream(a + "/opt/keep/theirs") << "not ours\n";

  Result r = make("uninstall", a);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(a + "/opt/t")) << r.out;  // files, then the folders made
  EXPECT_TRUE(fs::exists(a + "/opt/keep/theirs"));
  EXPECT_TRUE(fs::exists(a + "/usr/bin/tivand"));
  EXPECT_TRUE(fs::exists(b + "/opt/t/bin/tivand"));
  // Nothing is left to uninstall there; the other tree's list is kept.
  EXPECT_EQ(make("uninstall", a).status, 1);
  r = make("uninstall", b);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(b + "/opt"));
}

}  // namespace
