// SPDX-License-Identifier: MIT
// Privileged copies of the tools in the guest, used by an ordinary user: the
// card's base comes from root's /etc/pxb7342.conf alone, and a report is
// written with the user's rights only. QEMU's trace shows every write to
// the ports where a card could be set.

#include "guest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using pxb::realpc::GuestInputs;
using pxb::realpc::GuestRun;
using pxb::realpc::shared_guest;

// Runs privileged copies of pxbio and pxbtest in one shared guest, in two table-driven suites. The
// first puts a bases file in place, lets pxbio write an output word and compares the traced port
// writes with the base the case allows, or with none for a refusal. The second has pxbtest write a
// report and then looks, as root, at who owns the file and whether root's own file survived.
// Because the guest outlives each case, a case sets up the files it depends on before it runs its
// program.
constexpr const char* BASES_FILE = "/etc/pxb7342.conf";

// Root's list of bases as the case needs it: none, or TEXT with MODE.
void set_bases_file(pxb::realpc::Guest& pc, const char* text, const char* mode)
{
    // Removing first makes a null text mean "no file" and has the redirection below create a new
    // file, not reuse an old one with its mode.
    pc.shell(std::string("rm -f ") + BASES_FILE);
    // The text is printf's format inside single quotes: the shell's printf turns its \n into a
    // newline, and a quote or percent sign in it would break the line. The mode is used only with
    // a text.
    if (text)
        pc.shell(std::string("printf '") + text + "' > " + BASES_FILE + "; chmod " + mode + " " + BASES_FILE);
}

// One run of pxbio and its outcome. A case with base_used 0 must give a refusal, as the test
// searches for it; other cases leave it null.
struct BaseCase {
    const char* name;
    const char* who;     // "root" or "user"
    const char* folder;  // plain, setuid-root or cap_sys_rawio+ep copies
    std::vector<std::string> env;
    const char* card;        // pxbio's --card, or nullptr for PXB7342_CARD alone
    const char* bases_file;  // its text, or nullptr for no file
    const char* mode;
    unsigned base_used;   // the card written, 0 when refused
    const char* refusal;  // in the one line on standard error
};

// GoogleTest prints a parameter through this, so a failure shows the case's name and not the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BaseCase& c)
{
    return out << c.name;
}

// Run as root with these, a program counts as started by uid 1000 and is held to that user's
// limits; the cases with SUDO_UID=0 keep root's freedom. It stands above the tables because they
// copy it during initialization, which runs in order of definition.
const std::vector<std::string> SUDO = {"SUDO_UID=1000", "SUDO_GID=1000"};
const char* const ONLY_0x2C0 = "uses only the card at 0x2C0, as /etc/pxb7342.conf lists no others";

// A list replaces the default base and does not add to it: with only 0x300 listed, plain "hw",
// which means 0x2C0, is refused.
const BaseCase BASE_CASES[] = {
    {"setuid_copy_named_the_disk_controller",
     "user",
     "/opt/pxb/suid/",
     {},
     "hw:0x3F0",
     nullptr,
     "",
     0,
     ONLY_0x2C0},
    {"setuid_copy_through_the_environment",
     "user",
     "/opt/pxb/suid/",
     {"PXB7342_CARD=hw:0x300"},
     nullptr,
     nullptr,
     "",
     0,
     ONLY_0x2C0},
    {"file_capability_copy", "user", "/opt/pxb/cap/", {}, "hw:0x300", nullptr, "", 0, ONLY_0x2C0},
    {"setgid_copy", "user", "/opt/pxb/sgid/", {}, "hw:0x300", nullptr, "", 0, ONLY_0x2C0},
    {"sudo_by_a_user", "root", "/opt/pxb/bin/", SUDO, "hw:0x300", nullptr, "", 0, ONLY_0x2C0},
    {"setuid_copy_at_the_default_base", "user", "/opt/pxb/suid/", {}, "hw", nullptr, "", 0x2C0, nullptr},
    {"setuid_copy_at_a_listed_base",
     "user",
     "/opt/pxb/suid/",
     {},
     "hw:0x300",
     "# the card of this PC\\nbase 0x300\\n",
     "0644",
     0x300,
     nullptr},
    {"setuid_copy_at_a_base_left_off_the_list",
     "user",
     "/opt/pxb/suid/",
     {},
     "hw",
     "base 0x300\\n",
     "0644",
     0,
     "uses only the bases /etc/pxb7342.conf lists (0x300)"},
    {"a_list_its_group_may_write",
     "user",
     "/opt/pxb/suid/",
     {},
     "hw:0x300",
     "base 0x300\\n",
     "0664",
     0,
     "/etc/pxb7342.conf is not used: its group or others may write it"},
    {"root_names_any_base", "root", "/opt/pxb/bin/", {}, "hw:0x300", nullptr, "", 0x300, nullptr},
    {"sudo_by_root_names_any_base",
     "root",
     "/opt/pxb/bin/",
     {"SUDO_UID=0", "SUDO_GID=0"},
     "hw:0x300",
     nullptr,
     "",
     0x300,
     nullptr},
};

class PrivilegedBase : public pxb::realpc::InTheGuest, public testing::WithParamInterface<BaseCase> {};

TEST_P(PrivilegedBase, WritesOnlyTheCardItMayUse)
{
    const BaseCase& c = GetParam();
    pxb::realpc::Guest& pc = shared_guest(GuestInputs::none);
    set_bases_file(pc, c.bases_file, c.mode);
    // This marker closes off whatever earlier cases wrote; the one after the run ends this case's
    // span, and the range query returns what lies between the two.
    pc.writes_since_last_marker();
    std::string command = std::string(c.folder) + "pxbio";
    if (c.card)
        command += std::string(" --card ") + c.card;
    GuestRun run = pc.run_as(c.who, c.env, command + " do 0x1234");
    pc.writes_since_last_marker();
    std::vector<std::string> writes = pc.card_range_writes_before_last_marker();
    // Done before the checks, since a failed ASSERT or the refusal's return would leave the file
    // to later users of the shared guest.
    set_bases_file(pc, nullptr, "");

    if (c.base_used == 0) {
        EXPECT_EQ(run.status, 2);
        // Must be an ASSERT: the next line reads err[0].
        ASSERT_EQ(run.err.size(), 1u) << testing::PrintToString(run.err);
        EXPECT_NE(run.err[0].find(c.refusal), std::string::npos) << run.err[0];
        EXPECT_EQ(writes, std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.err);
    char high[32];
    char low[32];
    // The low byte goes first, to the higher port: for base 0x300, 0x1234 gives "W 0x30D 0x34" and
    // then "W 0x30C 0x12". Comparing the whole list also rules out extra writes elsewhere in the
    // range.
    std::snprintf(high, sizeof high, "W 0x%03X 0x34", c.base_used + 0xD);
    std::snprintf(low, sizeof low, "W 0x%03X 0x12", c.base_used + 0xC);
    EXPECT_EQ(writes, (std::vector<std::string>{high, low}));
}

INSTANTIATE_TEST_SUITE_P(PrivilegedBase, PrivilegedBase, testing::ValuesIn(BASE_CASES),
                         [](const testing::TestParamInfo<BaseCase>& info) {
                             return std::string(info.param.name);
                         });

struct ReportCase {
    const char* name;
    const char* who;
    const char* folder;
    std::vector<std::string> env;
    const char* card;
    const char* report;
    int status;
    const char* owner;  // "uid:gid mode" of the report afterwards, nullptr for none
};

// A null owner means the report must not exist afterwards. For /root/secret, "0:0 600" is the
// state the test itself sets up.
const ReportCase REPORT_CASES[] = {
    {"setuid_copy_into_etc", "user", "/opt/pxb/suid/", {}, "sim:reports", "/etc/new.xml", 2, nullptr},
    {"setuid_copy_on_the_real_card_into_etc", "user", "/opt/pxb/suid/", {}, "hw", "/etc/new.xml", 2, nullptr},
    {"file_capability_copy_into_etc", "user", "/opt/pxb/cap/", {}, "hw", "/etc/new.xml", 2, nullptr},
    {"sudo_by_a_user_into_etc", "root", "/opt/pxb/bin/", SUDO, "sim:reports", "/etc/new.xml", 2, nullptr},
    {"setuid_copy_over_roots_file",
     "user",
     "/opt/pxb/suid/",
     {},
     "sim:reports",
     "/root/secret",
     2,
     "0:0 600"},
    {"setuid_copy_into_the_users_home",
     "user",
     "/opt/pxb/suid/",
     {},
     "sim:reports",
     "/home/user/report.xml",
     0,
     "1000:1000 644"},
    {"setgid_copy_into_the_users_home",
     "user",
     "/opt/pxb/sgid/",
     {},
     "sim:reports",
     "/home/user/report.xml",
     0,
     "1000:1000 644"},
};

std::ostream& operator<<(std::ostream& out, const ReportCase& c)
{
    return out << c.name;
}

class PrivilegedReport : public pxb::realpc::InTheGuest, public testing::WithParamInterface<ReportCase> {};

TEST_P(PrivilegedReport, IsWrittenWithTheUsersRightsOnly)
{
    const ReportCase& c = GetParam();
    pxb::realpc::Guest& pc = shared_guest(GuestInputs::none);
    // Clears reports of earlier cases, which stat would otherwise take for this one's, and
    // restores the file that only root may read or write.
    pc.shell(
        "rm -f /etc/new.xml /home/user/report.xml; printf 'keep\\n' > /root/secret; chmod 600 /root/secret");
    GuestRun run =
        pc.run_as(c.who, c.env, std::string(c.folder) + "pxbtest --card " + c.card + " --junit " + c.report);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run.err);
    // Runs as root so that it can look inside /root too; stat fails when the file does not exist,
    // which is what cases without an owner expect.
    GuestRun owner = pc.run({}, std::string("stat -c '%u:%g %a' ") + c.report);
    if (c.owner) {
        EXPECT_EQ(owner.out, std::vector<std::string>{c.owner});
    } else {
        EXPECT_NE(owner.status, 0) << c.report << " was made: " << testing::PrintToString(owner.out);
    }
    // Checked in every case: truncating or overwriting the file in place would keep its owner and
    // mode, so stat alone would not notice.
    GuestRun secret = pc.run({}, "cat /root/secret");
    EXPECT_EQ(secret.out, std::vector<std::string>{"keep"}) << "root's file was changed";
}

INSTANTIATE_TEST_SUITE_P(PrivilegedReport, PrivilegedReport, testing::ValuesIn(REPORT_CASES),
                         [](const testing::TestParamInfo<ReportCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
