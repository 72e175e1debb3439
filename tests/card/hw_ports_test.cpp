// SPDX-License-Identifier: MIT
// The real card's backend, without touching a real port: the range guard,
// the choice of the user to give root up to, the giving up itself (in a
// child process, as root only), and the refusal when the ports cannot be had.

#include "card_test_support.h"
#include "hw_backend.h"
#include "hw_ports.h"
#include "port_bus.h"
#include "sim_card.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using card_test::ProgramRun;
using card_test::run_program;

// Exercises the port guard, the choice of the ids to drop to, the giving up of root and of
// capabilities, and the refusal when port access cannot be had. The guard and the id choice are
// called directly with tables of cases. Calls that end the process or change its ids or
// capabilities for good run in EXPECT_EXIT children, so the test process keeps its own rights. The
// last two fixtures run whole programs under uid 65534 or the present unprivileged user and judge
// them by exit status and output. Tests that need root, setpriv or working setuid programs skip
// themselves elsewhere.
struct GuardCase {
    uint16_t first;
    uint16_t port;
    bool write;
};

// GoogleTest finds this operator through the argument's namespace and prints a failing case with
// it: {0x2C0, 0x2BF, false} reads "card 0x2c0 read 0x2bf".
std::ostream& operator<<(std::ostream& out, const GuardCase& c)
{
    return out << std::hex << "card 0x" << c.first << (c.write ? " write 0x" : " read 0x") << c.port;
}

class GuardRefuses : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardRefuses, PortsOutsideTheCardWithAClearError)
{
    GuardCase c = GetParam();
    char message[160];
    // The range is inclusive, hence 15 and not 16: a card at 0x2C0 is named as 0x2C0-0x2CF. Ports
    // are padded to three digits, so port 0 is expected as 0x000, while 0xFFFF keeps its four.
    std::snprintf(message, sizeof message,
                  "PXB7342_CARD=hw: refused to %s port 0x%03X, outside the card's ports 0x%03X-0x%03X",
                  c.write ? "write" : "read", c.port, c.first, c.first + 15u);
    try {
        guard_hw_port("PXB7342_CARD=hw", HwPortRange{c.first}, c.port, c.write);
        // Reached only if the guard returns, since a refusal leaves the block by the exception.
        ADD_FAILURE() << "allowed";
    } catch (const card_layer::CardFailure& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// The pairs sit one port below and one above the range (0x2BF and 0x2D0 for 0x2C0) and far outside
// it. Port 0x2CF belongs to a card at 0x2C0 yet is refused for one at 0x300, so the guard must go
// by the range it is handed and not by a fixed one.
INSTANTIATE_TEST_SUITE_P(Ports, GuardRefuses,
                         testing::Values(GuardCase{0x2C0, 0x2BF, false}, GuardCase{0x2C0, 0x2D0, true},
                                         GuardCase{0x2C0, 0x000, false}, GuardCase{0x2C0, 0xFFFF, true},
                                         GuardCase{0x2C0, 0x3CA, true}, GuardCase{0x300, 0x2CF, false},
                                         GuardCase{0x3F0, 0x400, false}, GuardCase{0x3F0, 0x3EF, true}));

TEST(GuardAllows, EverySixteenPortsOfTheCard)
{
    for (uint16_t first : {0x200, 0x2C0, 0x3F0})
        for (uint16_t offset = 0; offset < 16; ++offset) {
            // The sum is an int after promotion, so it is cast back to the port's 16 bits.
            EXPECT_TRUE(HwPortRange{first}.contains(static_cast<uint16_t>(first + offset)));
            // The guard has no result to check: returning is the pass, and an exception fails the
            // test. Even offsets are tried as writes and odd ones as reads.
            guard_hw_port("hw", HwPortRange{first}, static_cast<uint16_t>(first + offset), offset % 2 == 0);
        }
}

// On the host's bus the refusal ends the program with the line, naming
// where the card came from.
TEST(GuardRefusesToo, OnTheBusItEndsTheProgramNamingWhereTheCardCameFrom)
{
    // The guard only throws; port_fatal turns the exception into the line on stderr and exit
    // status 2. The pattern is anchored at the start, so the program's name must come first, then
    // the origin "--card hw:0x300" exactly as passed in.
    EXPECT_EXIT(
        {
            try {
                guard_hw_port("--card hw:0x300", HwPortRange{0x300}, 0x2C0, true);
            } catch (const card_layer::CardFailure& e) {
                // The text goes in as an argument to "%s", so a percent sign in it is not taken
                // for a format.
                port_fatal("%s", e.what());
            }
        },
        testing::ExitedWithCode(2), "^hw_ports_test: --card hw:0x300: refused to write port 0x2C0");
}

struct DropCase {
    const char* name;
    uid_t real_uid, effective_uid;
    gid_t real_gid;
    const char* sudo_uid;
    const char* sudo_gid;
    // Empty when there is nobody to drop to: the process is not root, or root itself started it.
    std::optional<UserIds> target;
};

std::ostream& operator<<(std::ostream& out, const DropCase& c)
{
    return out << c.name;
}

class RootDropTarget : public testing::TestWithParam<DropCase> {};

TEST_P(RootDropTarget, IsTheUserBehindTheRootProcess)
{
    const DropCase& c = GetParam();
    EXPECT_EQ(root_drop_target(c.real_uid, c.effective_uid, c.real_gid, c.sudo_uid, c.sudo_gid), c.target);
}

// The rows fix the precedence. A nonzero effective uid gives no target, whatever the sudo
// variables say. With effective uid 0, a nonzero real uid wins over them: real 1000 with SUDO_UID
// "1001" gives 1000. Only when both uids are 0 do the variables decide, and a uid of "0" there
// means no target. The lambda turns each name into a test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ids, RootDropTarget,
    testing::Values(DropCase{"plain_user", 1000, 1000, 1000, nullptr, nullptr, std::nullopt},
                    DropCase{"plain_user_ignores_sudo_variables", 1000, 1000, 1000, "0", "0", std::nullopt},
                    DropCase{"setuid_root_program", 1000, 0, 100, nullptr, nullptr, UserIds{1000, 100}},
                    DropCase{"setuid_root_program_under_sudo_variables", 1000, 0, 100, "1001", "1001",
                             UserIds{1000, 100}},
                    DropCase{"sudo", 0, 0, 0, "1000", "1001", UserIds{1000, 1001}},
                    DropCase{"sudo_from_root", 0, 0, 0, "0", "0", std::nullopt},
                    DropCase{"root_login", 0, 0, 0, nullptr, nullptr, std::nullopt}),
    [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST(RootDropTargetRefuses, SudoVariablesThatAreNotIds)
{
    EXPECT_THROW(root_drop_target(0, 0, 0, "alice", "1000"), std::runtime_error);
    // A uid without its gid is an error and not a half-filled target.
    EXPECT_THROW(root_drop_target(0, 0, 0, "1000", nullptr), std::runtime_error);
    // As an id, -1 means "leave unchanged" to calls such as setresgid, so it must never come
    // through as a group to change to.
    EXPECT_THROW(root_drop_target(0, 0, 0, "1000", "-1"), std::runtime_error);
}

TEST(BecomeUser, GivesUpRootForGood)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give root up";
    // The child also tries setuid(0) afterwards. That would succeed if root were left as the saved
    // uid, so its failure shows that more than the effective uid was changed.
    EXPECT_EXIT(
        {
            become_user({65534, 65534});
            gid_t groups[4];
            bool gone = ::getuid() == 65534 && ::geteuid() == 65534 && ::getgid() == 65534 &&
                        ::getegid() == 65534 && ::setuid(0) != 0 && ::getgroups(4, groups) >= 0;
            std::exit(gone ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Returns the whole line, tab and value included, for the first line that starts with the name;
// pass the colon too, so that a longer name cannot match. The result is empty if there is no such
// line or the file does not open.
std::string capability_line(const char* name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name))
            return line;
    return {};
}

TEST(DropCapabilities, LeavesNone)
{
    // The answer of holds_capabilities is checked against the kernel's own masks, 16 hex digits
    // each, so a helper that wrongly says "none" cannot pass by itself.
    EXPECT_EXIT(
        {
            drop_capabilities();
            bool none = !holds_capabilities() && capability_line("CapEff:") == "CapEff:\t0000000000000000" &&
                        capability_line("CapPrm:") == "CapPrm:\t0000000000000000";
            std::exit(none ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// As root holding the ports, with a capability inheritable and ambient to
// start from: afterwards no capability is left in any set, none can come
// back through the bounding set, and no program run later gains privilege.
// The exit status of the child: 0 when so, 2 when the start could not be
// set up.
int give_up_holding_ports_and_look()
{
    ::unsetenv("SUDO_UID");
    ::unsetenv("SUDO_GID");
    // Pid 0 means the calling thread. Version 3 of the interface spreads each set over two 32-bit
    // words, hence the array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    ::syscall(SYS_capget, &header, sets);
    // The kernel lets a capability become ambient only if it is both permitted and inheritable, so
    // this bit must be set before the prctl below. CAP_SYS_RAWIO is number 17, which is bit 17 of
    // word 0.
    sets[CAP_TO_INDEX(CAP_SYS_RAWIO)].inheritable |= CAP_TO_MASK(CAP_SYS_RAWIO);
    bool raised = ::syscall(SYS_capset, &header, sets) == 0 &&
                  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) == 0 &&
                  capability_line("CapAmb:") != "CapAmb:\t0000000000000000";
    if (!raised)
        return 2;
    give_up_privileges(true);
    const std::string none = "\t0000000000000000";
    // All five sets are read back from the kernel, as clearing one does not clear the others: the
    // bounding set, for one, is separate from what the process holds now.
    for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapBnd:", "CapAmb:"}) {
        if (capability_line(set) != set + none)
            return 1;
    }
    return capability_line("NoNewPrivs:") == "NoNewPrivs:\t1" ? 0 : 1;
}

TEST(GiveUpPrivileges, HoldingThePortsLeavesNoCapabilityAnywhere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root holds capabilities to give up";
    // The function's result becomes the child's exit status, so both 1 and 2 fail the test. The
    // child is essential: no_new_privs and a reduced bounding set cannot be undone in the process
    // that has them.
    EXPECT_EXIT(std::exit(give_up_holding_ports_and_look()), testing::ExitedWithCode(0), "");
}

class IopermFailure : public testing::TestWithParam<int> {};

TEST_P(IopermFailure, NamesRootTheCapabilityAndLockdown)
{
    std::string line = ioperm_failure_message("PXB7342_CARD=hw:0x300", 0x300, GetParam());
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The port
    // range is worked out from the first port: 0x300 gives 0x300-0x30F.
    EXPECT_EQ(line.rfind("PXB7342_CARD=hw:0x300: no access to the I/O ports 0x300-0x30F (ioperm: " +
                             std::string(std::strerror(GetParam())) + "): ",
                         0),
              0u)
        << line;
    for (const char* needed : {"root", "CAP_SYS_RAWIO", "kernel lockdown"})
        EXPECT_NE(line.find(needed), std::string::npos) << needed << " in " << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The same advice is demanded for each error number, not just for EPERM.
INSTANTIATE_TEST_SUITE_P(Errors, IopermFailure, testing::Values(EPERM, ENOSYS, EINVAL));

// A copy of a program, setuid root, in a directory of its own.
class SetuidCopies : public testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs root and setpriv";
        std::string pattern = (std::filesystem::temp_directory_path() / "pxb-suid-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own writable
        // buffer.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only once the directory exists. It is then opened to others, since mkdtemp makes it
        // for its owner alone and uid 65534 must reach the copies.
        dir = pattern;
        ::chmod(dir.c_str(), 0755);
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp skipped the test; dir is still empty then.
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    std::string setuid_copy(const std::string& program)
    {
        auto copy = dir / std::filesystem::path(program).filename();
        // Only root gets past SetUp, so the copy belongs to root and mode 04755 makes it start
        // with effective uid 0. An existing target makes copy_file throw, so copy each program
        // once per test.
        std::filesystem::copy_file(program, copy);
        ::chmod(copy.c_str(), 04755);
        return copy.string();
    }

    static std::vector<std::string> as_nobody(std::vector<std::string> argv)
    {
        // Everything goes in front of the program's path; "--" ends setpriv's own options, so the
        // program's arguments are not read as such.
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        return argv;
    }
};

TEST_F(SetuidCopies, RunTheSimulatedCardAsTheirRealUser)
{
    // id -u prints the effective uid, so "0" proves that the setuid bit works here. On a nosuid
    // mount, for example, the real test would prove nothing.
    ProgramRun id = run_program(as_nobody({setuid_copy("/usr/bin/id"), "-u"}));
    if (id.out != "0\n")
        GTEST_SKIP() << "setuid programs do not take effect here";

    std::string card = card_test::unique_card_name("setuid");
    std::string segment = "/dev/shm/pxb7342-65534-" + card;
    ProgramRun run =
        run_program(as_nobody({setuid_copy(BUS_PROBE), "init", "0", "0x2C0", "do", "0", "1", "ids"}),
                    {{"PXB7342_CARD", "sim:" + card}});
    struct stat st {};
    bool made = ::stat(segment.c_str(), &st) == 0;
    std::filesystem::remove(segment);
    // Both removals come before the first assertion, so a failing test leaves no card behind; the
    // stat above has already kept what is needed.
    sim::Card::remove(card);  // where a program that kept root would have made it
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out_lines().at(3), "ids 65534 65534 65534");
    ASSERT_TRUE(made) << "no card " << segment;
    // A new file belongs to the user who made it, so the owner shows which uid the program had at
    // that moment.
    EXPECT_EQ(st.st_uid, 65534u);
}

// Runs the probe, which reads one of the card's ports (the card opens at
// that first access), as a user without the right to the I/O ports: as is
// when not root, else as nobody through setpriv.
class UnprivilegedProbe : public testing::Test {
protected:
    std::filesystem::path copy_dir;

    void TearDown() override
    {
        if (!copy_dir.empty())
            std::filesystem::remove_all(copy_dir);
    }

    // Gives nothing when the probe could not be started as an unprivileged user, else its run,
    // whatever the exit status. The value must be "hw" or "hw:" and a port. The copy is made on
    // the first call and used again by later ones.
    std::optional<ProgramRun> run_with(const std::string& card_variable)
    {
        std::vector<std::string> argv = {BUS_PROBE};
        if (::geteuid() == 0) {
            if (!std::filesystem::exists("/usr/bin/setpriv"))
                return std::nullopt;
            // A copy nobody can reach, wherever the build tree lies.
            if (copy_dir.empty()) {
                std::string pattern = (std::filesystem::temp_directory_path() / "pxb-hw-XXXXXX").string();
                if (!::mkdtemp(pattern.data()))
                    return std::nullopt;
                copy_dir = pattern;
                ::chmod(copy_dir.c_str(), 0755);
                std::filesystem::copy_file(BUS_PROBE, copy_dir / "bus_probe");
                ::chmod((copy_dir / "bus_probe").c_str(), 0755);
            }
            argv = {"/usr/bin/setpriv",
                    "--reuid=65534",
                    "--regid=65534",
                    "--clear-groups",
                    "--",
                    (copy_dir / "bus_probe").string()};
        }
        argv.push_back("in");
        // Reads the card's own first port, "0x300" for "hw:0x300", so the range guard cannot be
        // what refuses.
        argv.push_back(card_variable == "hw" ? "0x2C0" : card_variable.substr(3));
        ProgramRun run = run_program(argv, {{"PXB7342_CARD", card_variable}, {"SUDO_UID", std::nullopt}});
        // Lines from setpriv start with its own name, which tells a failed change of user from a
        // refusal by the probe.
        if (run.err.starts_with("setpriv:"))
            return std::nullopt;
        return run;
    }
};

TEST_F(UnprivilegedProbe, IsRefusedThePortsWithOneLineAndStatus2)
{
    for (auto [variable, ports] : {std::pair{"hw", "0x2C0-0x2CF"}, std::pair{"hw:0x300", "0x300-0x30F"}}) {
        std::optional<ProgramRun> run = run_with(variable);
        if (!run)
            GTEST_SKIP() << "cannot run a program as an unprivileged user here (setpriv)";
        if (run->exit_status == 0)
            GTEST_SKIP() << "this user may use the I/O ports";
        EXPECT_EQ(run->exit_status, 2);
        // Only the line printed before the access may appear; a value after it would mean the port
        // was read.
        EXPECT_EQ(run->out, "main\n") << "the access was made";
        ASSERT_EQ(run->err_lines().size(), 1u) << run->err;
        const std::string& line = run->err;
        EXPECT_EQ(line.rfind(std::string("bus_probe: PXB7342_CARD=") + variable +
                                 ": no access to the I/O ports " + ports,
                             0),
                  0u)
            << line;
        for (const char* needed : {"root", "CAP_SYS_RAWIO", "kernel lockdown"})
            EXPECT_NE(line.find(needed), std::string::npos) << needed << " in " << line;
    }
}

}  // namespace
