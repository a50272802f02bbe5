// brickpaths-mpi: the program as one MPI job. Rank 0 reads the queries and
// writes the counts exactly as brickpaths does; counts made of prime groups
// are shared among every rank, each on its own threads.
#include <mpi.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "command_line.hpp"
#include "driver.hpp"
#include "fd_io.hpp"
#include "memory_budget.hpp"
#include "mpi_job.hpp"

namespace {

// Past the last query rank 0's exit status, for a job torn down on its way
// out; before, -1.
volatile std::sig_atomic_t finished_status = -1;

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
        char digits[20];
        int length = 0;
        for (std::int64_t left = query; left > 0; left /= 10)
            digits[length++] = static_cast<char>('0' + left % 10);
        while (length > 0 && at < sizeof line) line[at++] = digits[--length];
        put(" failed: the MPI job was ended (one of its processes died or was killed)\n");
    }
    [[maybe_unused]] const ssize_t ignored = ::write(2, line, at);
    ::_exit(1);
}

void end_silently() noexcept { ::_exit(1); }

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
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    if (rank != 0) {
        const int status = brickpaths::mpi::serve_rank_zero(MPI_COMM_WORLD);
        if (status != 0) MPI_Abort(MPI_COMM_WORLD, status);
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
        job->stop_ranks();
        if (job->broken()) MPI_Abort(MPI_COMM_WORLD, status != 0 ? status : 1);
        // A stalled rank would hold MPI_Finalize up for good: every answer
        // is written, so the job ends as the plain program would.
        if (job->waiting_on_stalled_ranks()) MPI_Abort(MPI_COMM_WORLD, status);
    }
    MPI_Finalize();
    return status;
}
