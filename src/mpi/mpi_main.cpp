// brickpaths-mpi: the program as one MPI job. Rank 0 reads the queries and
// writes the counts exactly as brickpaths does; counts made of prime groups
// are shared among every rank, each on its own threads.
#include <dirent.h>
#include <fcntl.h>
#include <mpi.h>
#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/driver.hpp"
#include "app/fd_io.hpp"
#include "machine/memory_budget.hpp"
#include "mpi/mpi_job.hpp"

namespace {

// Past the last query rank 0's exit status, for a job torn down on its way
// out; before, -1.
volatile std::sig_atomic_t finished_status = -1;

// How long mpirun has to end an aborted job before it is ended by force.
constexpr int abort_patience_seconds = 3;

// When any rank dies, is killed or fails, the MPI runtime ends the job by
// sending SIGTERM to the others: rank 0 then names the query it was on (the
// answers before it are out: run_queries writes them before each count) and
// leaves at once, as the runtime kills what does not.
extern "C" void on_termination(int) {
    if (finished_status >= 0) ::_exit(finished_status);
    char line[160];
    std::size_t at = 0;
    const auto put = [&](const char* text) {
        while (*text != '\0' && at < sizeof line) line[at++] = *text++;
    };
    const std::int64_t query = brickpaths::query_in_progress();
    if (query == 0) {
        put("brickpaths: the MPI job was ended before the first query (one of its processes died "
            "or was killed)\n");
    } else {
        put("brickpaths: query ");
        at = static_cast<std::size_t>(std::to_chars(line + at, line + sizeof line, query).ptr -
                                      line);
        put(" failed: the MPI job was ended (one of its processes died or was killed)\n");
    }
    [[maybe_unused]] const ssize_t ignored = ::write(2, line, at);
    ::_exit(1);
}

void end_silently() noexcept { ::_exit(1); }

bool is_rank_zero = false;
bool under_launcher = false;  // brickpaths-mpirun started the job

// Whether `pid` is mpirun (by any of its names).
bool is_mpirun(pid_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    std::ifstream comm(path);
    std::string name;
    return std::getline(comm, name) && (name == "mpirun" || name == "mpiexec" || name == "orterun");
}

// SIGKILL to every child of `parent`, found in /proc by raw system calls.
void kill_children(pid_t parent) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY);
    if (proc < 0) return;
    alignas(8) char entries[8192];
    for (;;) {
        const ssize_t got = ::getdents64(proc, entries, sizeof entries);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            long pid = 0;
            const char* name = entry->d_name;
            for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
            if (*name != '\0' || pid == 0) continue;
            // std::to_chars allocates nothing: this runs in a child forked
            // from a process with threads.
            const char stat_name[] = "/stat";
            char path[48] = "/proc/";
            char* end = std::to_chars(path + 6, path + sizeof path - sizeof stat_name, pid).ptr;
            for (const char c : stat_name) *end++ = c;
            const int file = ::open(path, O_RDONLY);
            if (file < 0) continue;
            char line[512];
            const ssize_t length = ::read(file, line, sizeof line - 1);
            ::close(file);
            if (length <= 0) continue;
            // pid (comm) state ppid: the name may hold spaces, not ')'.
            const char* close = line + length;
            while (close > line && *(close - 1) != ')') --close;
            if (close == line || close + 3 >= line + length) continue;
            long ppid = 0;
            for (const char* digit = close + 3;
                 digit < line + length && *digit >= '0' && *digit <= '9'; ++digit)
                ppid = ppid * 10 + (*digit - '0');
            if (ppid == parent) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ::close(proc);
}

// For brickpaths-mpirun, which names the ranks of a machine mpirun lost
// (this line is for it alone, and it drops the line): each rank's machine,
// in rank order.
void tell_launcher_the_hosts(const std::vector<std::string>& hosts) {
    std::string line = "brickpaths-mpi-ranks:";
    for (const std::string& host : hosts) line += " " + host;
    line += "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(2, line.data(), line.size());
}

// Ends the job with `status`, every answer written. Open MPI 4.1's mpirun
// cannot finish an abort while a machine's daemon does not answer (a
// machine cut off from the network): it waits for good. So where mpirun
// started this process, a watchdog of its own session (the abort ends this
// process's group) ends mpirun by force if it is still there a few seconds
// on, and first the agents it reaches the machines through (rsh or ssh,
// which would hold its output open); what rank 0 wrote has reached mpirun
// by then.
[[noreturn]] void abort_job(int status) {
    // Under brickpaths-mpirun, which passes the status on in place of
    // mpirun's (this line is for it alone, and it drops the line).
    if (under_launcher && is_rank_zero) {
        char line[40] = "brickpaths-mpi-status: ";
        char* end = std::to_chars(line + std::strlen(line), line + sizeof line - 1, status).ptr;
        *end++ = '\n';
        [[maybe_unused]] const ssize_t ignored =
            ::write(2, line, static_cast<std::size_t>(end - line));
    }
    const pid_t mpirun = ::getppid();
    if (is_mpirun(mpirun) && ::fork() == 0) {
        ::setsid();
        const int nothing = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(nothing, fd);
        for (int tenth = 0; tenth < 10 * abort_patience_seconds; ++tenth) {
            if (::kill(mpirun, 0) != 0) ::_exit(0);
            ::usleep(100000);
        }
        kill_children(mpirun);
        ::kill(mpirun, SIGKILL);
        ::_exit(0);
    }
    MPI_Abort(MPI_COMM_WORLD, status);
    ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    brickpaths::install_gmp_allocator();
    // Before MPI starts threads of its own.
    brickpaths::share_one_allocator_arena();
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        brickpaths::report(2, "cannot start MPI");
        return 1;
    }
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) std::signal(SIGTERM, on_termination);
    is_rank_zero = rank == 0;
    under_launcher = std::getenv("BRICKPATHS_MPI_LAUNCHER") != nullptr;
    // Rank 0 names the query GMP ran out of memory in, as the plain program
    // does; another rank ends without a word (rank 0 alone writes), and the
    // runtime then ends the job.
    brickpaths::install_gmp_allocator(rank == 0 ? brickpaths::end_run_out_of_memory : end_silently);
    brickpaths::mpi::JobCapacity capacity;
    try {
        capacity = brickpaths::mpi::gather_capacity(MPI_COMM_WORLD);
    } catch (const std::exception& error) {
        if (rank == 0)
            brickpaths::report(2, std::string("cannot start the MPI job: ") + error.what());
        abort_job(1);
    }
    if (rank == 0 && under_launcher) tell_launcher_the_hosts(capacity.hosts);
    if (rank != 0) {
        const int status = brickpaths::mpi::serve_rank_zero(MPI_COMM_WORLD);
        if (status != 0) abort_job(status);
        MPI_Finalize();
        return 0;
    }

    std::unique_ptr<brickpaths::mpi::RankZeroJob> job;
    if (capacity.threads.size() > 1) {
        job = std::make_unique<brickpaths::mpi::RankZeroJob>(MPI_COMM_WORLD, std::move(capacity));
        brickpaths::join_job(job.get());
    }
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                                 static_cast<std::size_t>(argc > 1 ? argc - 1 : 0));
    const int status = brickpaths::run_command_line(arguments, 0, 1, 2);
    finished_status = status;
    brickpaths::join_job(nullptr);
    if (job) {
        // Every answer is written: a rank that stalled, or that did not say it
        // stopped, would hold MPI_Finalize up for good, so the job ends
        // there with the status the plain program would have had.
        if (job->waiting_on_stalled_ranks()) abort_job(status);
        const bool stopped = job->stop_ranks();
        if (job->broken()) abort_job(status != 0 ? status : 1);
        if (!stopped) abort_job(status);
    }
    MPI_Finalize();
    return status;
}
