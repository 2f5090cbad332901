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
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

MpiCluster::MpiCluster(int& argc, char**& argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

MpiCluster::~MpiCluster() {
  MPI_Finalize();
}

void MpiCluster::Synchronise() {
  MPI_Barrier(MPI_COMM_WORLD);
}

ExactTally MpiCluster::SumAtRoot(const ExactTally& mine) {
  const std::vector<std::uint64_t> words = mine.Words();
  std::vector<std::uint64_t> all(rank_ == 0 ? words.size() * static_cast<std::size_t>(size_) : 0);
  MPI_Gather(words.data(), static_cast<int>(words.size()), MPI_UINT64_T, all.data(),
             static_cast<int>(words.size()), MPI_UINT64_T, 0, MPI_COMM_WORLD);
  if (rank_ != 0) return mine;
  // The exact sums add in any order; rank order it is.
  ExactTally total(mine.Grid());
  for (int r = 0; r < size_; ++r) {
    const auto first = all.begin() + static_cast<std::ptrdiff_t>(words.size()) * r;
    total.Add(ExactTally::FromWords(
        std::vector<std::uint64_t>(first, first + static_cast<std::ptrdiff_t>(words.size())),
        mine.Grid()));
  }
  return total;
}

bool MpiCluster::FromRoot(bool value) {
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

void MpiCluster::Abort(int status) {
  MPI_Abort(MPI_COMM_WORLD, status);
  std::exit(status);
}

}  // namespace kelvane
