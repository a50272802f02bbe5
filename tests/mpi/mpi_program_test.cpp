// brickpaths-mpi on this machine under mpirun, on 1 to 4 ranks: what it
// writes and how it exits must be what the plain program writes and how it
// exits, and a rank killed in the middle of a count must end the run as a
// failure of that query, never a hang.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "machine/thread_count.hpp"
#include "support/program_runner.hpp"

namespace brickpaths {
namespace {

using testing::Conversation;
using testing::Outcome;
using testing::repeat;
using testing::run_program;

// brickpaths-mpirun (mpirun with the plain program's statuses, its notices
// about the job's end folded into rank 0's line), on as many ranks as asked
// whatever the cores, as root where the tests run as root, with
// `mpirun_options` of the test's own. Unbound, every rank may run on the CPUs the plain program
// may, so both plan with the same threads and any refusal says the same figures.
//
// Under tests/mpi/hosts.sh (BRICKPATHS_MPI_HOSTS, a list of hosts, and
// BRICKPATHS_MPI_AGENT, the rsh agent that reaches them), the ranks go to
// the hosts in turn and talk over TCP on eth0 alone, as on separate
// machines.
std::vector<std::string> mpi_command(int ranks,
                                     const std::vector<std::string>& mpirun_options = {}) {
    std::vector<std::string> words = {"env",
                                      "BRICKPATHS_MPIRUN=" BRICKPATHS_MPIRUN,
                                      BRICKPATHS_MPI_LAUNCHER,
                                      "--oversubscribe",
                                      "--bind-to",
                                      "none"};
    if (::geteuid() == 0) words.emplace_back("--allow-run-as-root");
    const char* hosts = std::getenv("BRICKPATHS_MPI_HOSTS");
    const char* agent = std::getenv("BRICKPATHS_MPI_AGENT");
    if (hosts != nullptr && agent != nullptr) {
        std::string slots;
        std::stringstream list(hosts);
        for (std::string host; std::getline(list, host, ',');)
            slots += (slots.empty() ? "" : ",") + host + ":4";
        words.insert(words.end(), {"--map-by", "node", "--host", slots, "--mca", "plm_rsh_agent",
                                   agent, "--mca", "btl", "tcp,self", "--mca", "btl_tcp_if_include",
                                   "eth0", "--mca", "oob_tcp_if_include", "eth0"});
    }
    words.insert(words.end(), mpirun_options.begin(), mpirun_options.end());
    words.insert(words.end(), {"-n", std::to_string(ranks), BRICKPATHS_MPI_PROGRAM});
    return words;
}

const std::string trivial = "1 0 1 1 1 1 ";  // counts 1

struct JobCase {
    const char* why;
    std::string input;
};

// Each method at least once. The residue counts spread over the ranks have
// 72, 39, 33 and 44 groups, handed out in batches that 2, 3 and 4 ranks
// share unevenly; one of 13 groups, fewer than the job's threads, goes out
// in batches of a part of them.
TEST(Mpi, WritesWhatThePlainProgramWritesOnOneToFourRanks) {
    const JobCase cases[] = {
        {"every method, the residue sweep among them, and plain answers",
         "20 0 1 1 19 30 "                            // the sweep
         "2147483647 0 1 -1 2147483647 3 "            // long rows
         "10 0 1 1 9 100000 "                         // whole rows
         "2000000000 0 1000000000 1 1000001000 100 "  // far from the walls
         "3000 0 1 1 2999 3000 "                      // the closed form of wide boards
         "300 0 1 1 299 20000 "                       // the residue sweep, 72 groups
         "1000 0 1 1 999 10000 "                      // 39
         "200 0 3 -5 150 3500 "                       // 13
         "3 0 1 3 1 1 3 0 1 1 3 1 " +
             repeat(trivial, 10)},
        {"a refusal: the answers before it, one line, and nothing more read (the next query is "
         "not even a number)",
         "3 0 1 1 2 2 2147483647 0 1 -2147483648 2147483646 2147483647 3 0 1 y 2 2 " +
             repeat(trivial, 17)},
        {"the input ends after a residue count: every later query repeats it",
         "3 0 1 1 2 2 300 0 5 1 200 9000"},                                       // 33 groups
        {"a malformed number after a residue count", "300 0 1 1 299 12000 3 x"},  // 44 groups
    };
    // A refusal ends by the memory there is at that moment, which others on
    // the machine change from run to run: that figure is not compared.
    const auto steady = [](const std::string& err) {
        return err.substr(0, err.find(", more than the "));
    };
    for (const JobCase& c : cases) {
        const Outcome plain = run_program(c.input);
        for (int ranks = 1; ranks <= 4; ++ranks) {
            const Outcome job = run_program(c.input, {.command = mpi_command(ranks)});
            EXPECT_EQ(job.out, plain.out) << c.why << ", " << ranks << " ranks";
            EXPECT_EQ(steady(job.err), steady(plain.err)) << c.why << ", " << ranks << " ranks";
            EXPECT_EQ(std::count(job.err.begin(), job.err.end(), '\n'),
                      std::count(plain.err.begin(), plain.err.end(), '\n'))
                << c.why << ", " << ranks << " ranks";
            EXPECT_EQ(job.exit_status, plain.exit_status) << c.why << ", " << ranks << " ranks";
        }
    }
}

// The job plans with the least memory of any rank (the planner's tests show
// which plan that gives): with rank 1 under a lowered address-space limit,
// what is written is still what the plain program writes.
TEST(Mpi, ARankWithLittleMemoryChangesNothingWritten) {
    const std::string input = "1000 0 1 1 999 10000 3000 0 1 1 2999 12000 " + repeat(trivial, 18);
    const Outcome plain = run_program(input);
    std::vector<std::string> command = mpi_command(1);
    command.insert(command.end(),
                   {":", "-n", "1", "sh", "-c",
                    "ulimit -v 200000 && exec " + std::string(BRICKPATHS_MPI_PROGRAM)});
    const Outcome job = run_program(input, {.command = command});
    EXPECT_EQ(job.out, plain.out);
    EXPECT_EQ(job.err, plain.err);
    EXPECT_EQ(job.exit_status, plain.exit_status);
}

TEST(Mpi, OptionsAndMisuseAsThePlainProgram) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--help"}, {"queries.txt"}}) {
        const Outcome plain = run_program("", {.arguments = arguments});
        const Outcome job = run_program("", {.arguments = arguments, .command = mpi_command(2)});
        EXPECT_EQ(job.out, plain.out) << arguments[0];
        EXPECT_EQ(job.err, plain.err) << arguments[0];
        EXPECT_EQ(job.exit_status, plain.exit_status) << arguments[0];
    }
}

// Each process's parent, by /proc.
std::map<int, int> parents() {
    std::map<int, int> parent_of;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the name may hold spaces, not ')'.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        int ppid = 0;
        if (fields >> state >> ppid) parent_of[std::stoi(name)] = ppid;
    }
    return parent_of;
}

// The process under `launcher` (its child, or over hosts a child of a
// daemon the launcher's agent started) that is rank `rank` of its job.
std::optional<int> rank_process(int launcher, int rank) {
    const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
    const std::map<int, int> parent_of = parents();
    const auto under_launcher = [&](int pid) {
        for (int hops = 0; hops < 64 && pid > 1; ++hops) {
            const auto up = parent_of.find(pid);
            if (up == parent_of.end()) return false;
            if (up->second == launcher) return true;
            pid = up->second;
        }
        return false;
    };
    for (const auto& [pid, ppid] : parent_of) {
        if (!under_launcher(pid)) continue;
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
        for (std::string variable; std::getline(environ, variable, '\0');) {
            if (variable == wanted) return pid;
        }
    }
    return std::nullopt;
}

// CPU seconds the process has used, its threads' together.
double cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;  // to utime, field 14
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Rank `rank` of the job once it has used `cpu` seconds (its share is under
// way), if that happens within two minutes.
std::optional<int> counting_rank(const Conversation& job, int rank, double cpu) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<int> found;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
        if (!found) found = rank_process(job.pid(), rank);
        if (found && cpu_seconds(*found) > cpu) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// Whether the stopped process `pid` is still there, stopped, a few seconds
// after its job ended (gone, or a zombie not yet reaped, is not); if so it
// is killed.
bool left_stopped(int pid) {
    const auto stopped = [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) == "T";
    };
    const auto finished = std::chrono::steady_clock::now();
    while (stopped() && std::chrono::steady_clock::now() - finished < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!stopped()) return false;
    ::kill(pid, SIGKILL);
    return true;
}

// This machine's name, as mpirun names the node of a rank it started here.
std::string this_host() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// Under tests/mpi/hosts.sh, the command that harms a host; otherwise none.
const char* fault_command() { return std::getenv("BRICKPATHS_MPI_FAULT"); }

// The host mpi_command puts rank `rank` on (the hosts in turn).
std::string host_of_rank(int rank) {
    std::vector<std::string> hosts;
    std::stringstream list(std::getenv("BRICKPATHS_MPI_HOSTS"));
    for (std::string host; std::getline(list, host, ',');) hosts.push_back(host);
    return hosts[static_cast<std::size_t>(rank) % hosts.size()];
}

// `how` (cut or kill) done to `host` by the hosts' fault command.
void harm_host(const std::string& how, const std::string& host) {
    const Outcome done = run_program("", {.command = {fault_command(), how, host}});
    ASSERT_EQ(done.exit_status, 0) << how << " " << host << ": " << done.err;
}

// Rank 1's address space is cut, once the job has started, to a little
// more than it maps, so that it cannot start the threads of its share of
// query 2: the count ends as one that needs more memory than there is.
TEST(Mpi, RankThatCannotAllocateEndsTheCountAsOutOfMemory) {
    Conversation job(mpi_command(2));
    job.send("3 0 1 1 2 2 ");
    ASSERT_EQ(job.receive(1), "4");
    const std::optional<int> rank_one = rank_process(job.pid(), 1);
    ASSERT_TRUE(rank_one) << "no rank 1 under mpirun " << job.pid();
    std::ifstream statm("/proc/" + std::to_string(*rank_one) + "/statm");
    std::size_t pages = 0;
    ASSERT_TRUE(statm >> pages);
    const auto mapped = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{mapped + (512 << 10), mapped + (512 << 10)};
    ASSERT_EQ(::prlimit(*rank_one, RLIMIT_AS, &limit, nullptr), 0);
    job.send("1000 0 1 1 999 100000 " + repeat(trivial, 18));
    const Outcome end = job.finish();
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "brickpaths: query 2 needs more memory than there is\n");
    EXPECT_EQ(end.exit_status, 1);
}

// Over hosts of their own (tests/mpi/hosts.sh), rank 1's host is cut off
// from the network (its link down: its packets lost, its processes running
// on) well into query 2. Its batches go to the other ranks and every answer
// is written as the plain program writes it; then the job ends within
// seconds, though mpirun cannot reach that host's daemon to end its rank:
// rank 0's watchdog ends mpirun by force, and brickpaths-mpirun gives the
// status rank 0 had, the plain program's.
// Query 2 lasts seconds on many cores, so that rank 1 still holds batches
// when it is cut off however fast the machine.
TEST(Mpi, HostCutOffMidCountEndsSoonAfterTheLastAnswer) {
    if (fault_command() == nullptr) GTEST_SKIP() << "needs hosts of its own (tests/mpi/hosts.sh)";
    const std::string input = "3 0 1 1 2 2 1000 0 1 1 999 3000000 " + repeat(trivial, 18);
    const Outcome plain = run_program(input, {});
    Conversation job(mpi_command(2));
    job.send(input);
    ASSERT_EQ(job.receive(1), "4");
    ASSERT_TRUE(counting_rank(job, 1, 1.0)) << "rank 1 never started counting";
    harm_host("cut", host_of_rank(1));
    // The host back for the tests after this one, however this one ends,
    // without the daemon and rank left there (nothing told them to end).
    const std::shared_ptr<void> mend(nullptr, [](void*) {
        harm_host("mend", host_of_rank(1));
        harm_host("kill", host_of_rank(1));
    });
    const std::string rest = job.receive(plain.out.size() - 1, 120000);
    const auto last_answer = std::chrono::steady_clock::now();
    const Outcome end = job.finish();
    EXPECT_EQ("4" + rest + end.out, plain.out);
    EXPECT_EQ(end.err, plain.err);
    EXPECT_EQ(end.exit_status, plain.exit_status);
    EXPECT_LT(std::chrono::steady_clock::now() - last_answer, std::chrono::seconds(10));
}

// Query 2 takes each rank minutes (a board of 10^4 columns and 10^5 rows, by
// residues); rank 1 is killed once it is well into its share, and over
// hosts of their own (tests/mpi/hosts.sh) also its whole host (every
// process on it, its daemon among them). The job ends within seconds, the
// answer before it written, one line naming the query and the lost rank
// (or its machine), status 1.
TEST(Mpi, RankOrHostKilledMidCountEndsTheJobNamingTheQuery) {
    for (const bool whole_host : {false, true}) {
        if (whole_host && fault_command() == nullptr) continue;
        Conversation job(mpi_command(2));
        job.send("3 0 1 1 2 2 10000 0 1 1 9999 100000 " + repeat(trivial, 18));
        if (job.receive(1) != "4") {
            const Outcome failed = job.finish();
            FAIL() << "the job did not start (status " << failed.exit_status << "): " << failed.err;
        }
        const std::optional<int> rank_one = counting_rank(job, 1, 1.0);
        ASSERT_TRUE(rank_one) << "rank 1 under mpirun " << job.pid() << " never started counting";
        if (whole_host) {
            harm_host("kill", host_of_rank(1));
        } else {
            ASSERT_EQ(::kill(*rank_one, SIGKILL), 0);
        }
        const auto killed = std::chrono::steady_clock::now();
        const Outcome end = job.finish();
        EXPECT_EQ(end.out, "") << "host killed: " << whole_host;
        // Whichever mpirun heard of first: the rank, or its host's daemon
        // (which it names, or not).
        const std::string host = fault_command() ? host_of_rank(1) : this_host();
        const std::string rank_lost = "rank 1 on " + host + " was killed by signal 9";
        const std::string host_lost = "the machine " + host + " of rank 1 stopped answering";
        const std::string prefix = "brickpaths: query 2 failed: the MPI job was ended (";
        const std::string some_host_lost = "a machine of the job stopped answering";
        EXPECT_TRUE(end.err == prefix + rank_lost + ")\n" ||
                    (whole_host && (end.err == prefix + host_lost + ")\n" ||
                                    end.err == prefix + some_host_lost + ")\n")))
            << "host killed: " << whole_host << "; standard error: " << end.err;
        EXPECT_EQ(end.exit_status, 1) << "host killed: " << whole_host;
        EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(5))
            << "host killed: " << whole_host;
    }
}

// With --checkpoint, the job that a killed rank ended is taken up by the
// same command: the groups rank 0 had are not counted again (the progress
// line says how much there was), the answers are the plain program's, and
// the file goes once they are written.
TEST(Mpi, JobEndedByAKilledRankResumesFromItsCheckpoint) {
    char name[] = "/tmp/brickpaths-mpi-checkpoints-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    // A count of seconds on many cores, a minute on two.
    const std::string input = "3 0 1 1 2 2 10000 0 1 1 9999 500000 " + repeat(trivial, 18);
    const std::filesystem::path file =
        std::filesystem::path(dir) / "n10000_a1_b1_c9999_d500000.checkpoint";
    std::vector<std::string> command = mpi_command(2);
    command.insert(command.end(), {"--checkpoint", dir});
    {
        Conversation job(command);
        job.send(input);
        ASSERT_EQ(job.receive(1), "4");
        const std::optional<int> rank_one = counting_rank(job, 1, 0.5);
        ASSERT_TRUE(rank_one) << "rank 1 under mpirun " << job.pid() << " never counted";
        // Once rank 0 has saved some groups (however many cores share the
        // work, and so however long the first batches take).
        const auto start = std::chrono::steady_clock::now();
        const auto saved = [&] {
            std::error_code error;
            return std::filesystem::file_size(file, error) > 1000 && !error;
        };
        while (!saved() && std::chrono::steady_clock::now() - start < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(saved()) << "rank 0 saved nothing";
        // Over hosts, its whole host goes: the daemon that started it too.
        if (fault_command() != nullptr) {
            harm_host("kill", host_of_rank(1));
        } else {
            ASSERT_EQ(::kill(*rank_one, SIGKILL), 0);
        }
        const Outcome end = job.finish();
        EXPECT_NE(end.exit_status, 0);
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    // On one thread a rank (BRICKPATHS_THREADS, which mpirun passes to
    // every rank), what is left lasts past the progress line's first second
    // however many cores counted the first part.
    std::vector<std::string> again_command = mpi_command(2, {"-x", "BRICKPATHS_THREADS=1"});
    again_command.insert(again_command.end(), {"--checkpoint", dir, "--progress"});
    const Outcome again = run_program(input, {.command = again_command});
    const Outcome plain = run_program(input, {});
    EXPECT_EQ(again.out, plain.out);
    EXPECT_EQ(again.exit_status, plain.exit_status);
    EXPECT_TRUE(std::regex_search(again.err, std::regex(R"(query 2: \d+% \(\d+% before\), )")))
        << again.err;
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::remove_all(dir);
}

// Rank 1 is stopped (SIGSTOP, not killed) well into its part of query 2:
// its batches go to the other ranks, the run ends as the plain program's
// does, every answer written, and no stopped process is left behind.
TEST(Mpi, StoppedRankCannotHoldTheJob) {
    // On one CPU mpirun itself, sharing it with three ranks, was seen to end
    // the job on its own (a broken pipe of its input forwarding, then a fault
    // in its own finalize) while a rank was stopped: that is mpirun's, not
    // the program's, and it is not what this test is about.
    if (cpus_available() < 2) GTEST_SKIP() << "needs two CPUs for mpirun beside the ranks";
    const std::string input = "3 0 1 1 2 2 1000 0 1 1 999 1000000 " + repeat(trivial, 18);
    const Outcome plain = run_program(input, {});
    Conversation job(mpi_command(3));
    job.send(input.substr(0, input.find(" 1000 ") + 1));
    ASSERT_EQ(job.receive(1), "4");
    job.send(input.substr(input.find(" 1000 ") + 1));
    const std::optional<int> rank_one = counting_rank(job, 1, 1.0);
    ASSERT_TRUE(rank_one) << "rank 1 under mpirun " << job.pid() << " never started counting";
    ASSERT_EQ(::kill(*rank_one, SIGSTOP), 0);
    const Outcome end = job.finish();
    const bool left = left_stopped(*rank_one);
    EXPECT_EQ("4" + end.out, plain.out);
    EXPECT_EQ(end.err, plain.err);
    EXPECT_EQ(end.exit_status, plain.exit_status);
    EXPECT_FALSE(left) << "rank 1 was left stopped";
}

// Rank 1 stopped while it holds no batch, every answer but the last written:
// only its missing word that it heard the end shows that it would hold
// MPI_Finalize up for good.
TEST(Mpi, RankStoppedWhileIdleCannotHoldTheJob) {
    if (cpus_available() < 2) GTEST_SKIP() << "needs two CPUs for mpirun beside the ranks";
    const std::string input = "3 0 1 1 2 2 " + repeat(trivial, 19);
    const Outcome plain = run_program(input, {});
    Conversation job(mpi_command(3));
    job.send(input.substr(0, input.size() - trivial.size()));
    ASSERT_EQ(job.receive(19), plain.out.substr(0, 19));
    const std::optional<int> rank_one = rank_process(job.pid(), 1);
    ASSERT_TRUE(rank_one) << "no rank 1 under mpirun " << job.pid();
    ASSERT_EQ(::kill(*rank_one, SIGSTOP), 0);
    job.send(trivial);
    const Outcome end = job.finish();
    const bool left = left_stopped(*rank_one);
    EXPECT_EQ(plain.out.substr(0, 19) + end.out, plain.out);
    EXPECT_EQ(end.err, plain.err);
    EXPECT_EQ(end.exit_status, plain.exit_status);
    EXPECT_FALSE(left) << "rank 1 was left stopped";
}

}  // namespace
}  // namespace brickpaths
