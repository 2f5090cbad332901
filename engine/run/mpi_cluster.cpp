#include "engine/run/mpi_cluster.h"

#include <mpi.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelvane {

bool MpiCluster::Launched() {
  // Open MPI's launcher and the PMI-based ones (MPICH, Slurm) say so in the environment.
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
    // The variable's presence is enough; its value is not read.
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

MpiCluster::MpiCluster(int& argc, char**& argv) {
  // The run's threads never call MPI: only the thread that runs EngineRun does.
  int provided = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  MPI_Comm_dup(MPI_COMM_WORLD, &rounds_);
}

MpiCluster::~MpiCluster() {
  if (round_ != MPI_REQUEST_NULL) MPI_Wait(&round_, MPI_STATUS_IGNORE);
  MPI_Comm_free(&rounds_);
  MPI_Finalize();
}

void MpiCluster::Synchronise() {
  MPI_Barrier(MPI_COMM_WORLD);
}

namespace {

// How many times Answer(false) tests the open round.
constexpr int kTestsAtOnce = 8;

// One 128-bit fixed-point number of an exact sum as MPI sees it: its two 64-bit halves (low,
// high). A reduction splits a long message only between whole elements, so each call of the
// operation below gets whole numbers.
struct FixedWords {
  std::uint64_t low;
  std::uint64_t high;
};

// The sum of two exact sums, number by number, with the carry from the low half into the high
// one: integer addition, exact and independent of the order MPI combines the ranks in.
void AddFixedWords(void* in, void* inout, int* count, MPI_Datatype*) {
  const auto* from = static_cast<const FixedWords*>(in);
  auto* into = static_cast<FixedWords*>(inout);
  for (int i = 0; i < *count; ++i) {
    const std::uint64_t low = into[i].low + from[i].low;
    into[i].high += from[i].high + (low < from[i].low ? 1 : 0);
    into[i].low = low;
  }
}

}  // namespace

ExactTally MpiCluster::SumAtRoot(const ExactTally& mine) {
  // The words are whole numbers of two halves, then the history count; the count is sent as a
  // number of its own, its high half 0.
  std::vector<std::uint64_t> words = mine.Words();
  const std::size_t wordCount = words.size();
  if (wordCount % 2 == 1) words.push_back(0);
  MPI_Datatype fixed = MPI_DATATYPE_NULL;
  MPI_Type_contiguous(2, MPI_UINT64_T, &fixed);
  MPI_Type_commit(&fixed);
  MPI_Op add = MPI_OP_NULL;
  MPI_Op_create(&AddFixedWords, 1, &add);
  // Rank 0 receives one sum, whatever the number of ranks: its memory does not grow with them.
  std::vector<std::uint64_t> total(rank_ == 0 ? words.size() : 0);
  MPI_Reduce(words.data(), total.data(), static_cast<int>(words.size() / 2), fixed, add, 0,
             MPI_COMM_WORLD);
  MPI_Op_free(&add);
  MPI_Type_free(&fixed);
  if (rank_ != 0) return mine;
  total.resize(wordCount);
  return ExactTally::FromWords(total, mine.Grid());
}

bool MpiCluster::FromRoot(bool value) {
  // Sent as an int to match MPI_INT.
  int flag = value ? 1 : 0;
  MPI_Bcast(&flag, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return flag != 0;
}

std::string MpiCluster::TextFromRoot(const std::string& value) {
  // The length first, so that every rank can make room for the text.
  std::uint64_t length = rank_ == 0 ? value.size() : 0;
  MPI_Bcast(&length, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  std::string text = rank_ == 0 ? value : std::string(length, '\0');
  MPI_Bcast(text.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
  return text;
}

bool MpiCluster::OnEveryRank(bool value) {
  int mine = value ? 1 : 0;
  int all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
  return all != 0;
}

std::string MpiCluster::FirstTextAtRoot(const std::string& mine) {
  // The lengths first, so that rank 0 can make room for every text.
  const int length = static_cast<int>(mine.size());
  std::vector<int> lengths(rank_ == 0 ? static_cast<std::size_t>(size_) : 0);
  MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> offsets(lengths.size());
  int total = 0;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    offsets[r] = total;
    total += lengths[r];
  }
  std::string all(static_cast<std::size_t>(total), '\0');
  MPI_Gatherv(mine.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR,
              0, MPI_COMM_WORLD);
  if (rank_ != 0) return mine;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    if (lengths[r] > 0) {
      return all.substr(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(lengths[r]));
    }
  }
  return {};
}

std::vector<std::uint8_t> MpiCluster::MarkedOnAnyRank(const std::vector<std::uint8_t>& marks) {
  std::vector<std::uint8_t> all(marks.size());
  MPI_Allreduce(marks.data(), all.data(), static_cast<int>(marks.size()), MPI_UINT8_T, MPI_BOR,
                MPI_COMM_WORLD);
  return all;
}

void MpiCluster::Ask(std::uint32_t bits) {
  asked_ = bits;
  MPI_Iallreduce(&asked_, &answer_, 1, MPI_UINT32_T, MPI_BOR, rounds_, &round_);
}

std::optional<std::uint32_t> MpiCluster::Answer(bool wait) {
  if (round_ == MPI_REQUEST_NULL) return std::nullopt;
  int done = 0;
  if (wait) {
    MPI_Wait(&round_, MPI_STATUS_IGNORE);
    done = 1;
  } else {
    // A non-blocking reduction moves on only inside MPI's calls, a step at a time: a few tests in
    // a row take it through the steps whose messages have come.
    for (int i = 0; i < kTestsAtOnce && done == 0; ++i) MPI_Test(&round_, &done, MPI_STATUS_IGNORE);
  }
  if (done == 0) return std::nullopt;
  return answer_;
}

void MpiCluster::Abort(int status) {
  MPI_Abort(MPI_COMM_WORLD, status);
  // MPI_Abort is not declared as never returning; this keeps the promise of [[noreturn]].
  std::exit(status);
}

}  // namespace kelvane
