// The ranks of an MPI job as the processes of a run (the build with KELVANE_MPI only).
#pragma once

#include <mpi.h>

#include "engine/run/cluster.h"

namespace kelvane {

class MpiCluster final : public Cluster {
 public:
  // Whether this process was started by an MPI launcher (mpirun, mpiexec): only then is MPI
  // initialised, so that a Halvrun1 started alone, as the front end starts it, runs as before.
  static bool Launched();

  MpiCluster(int& argc, char**& argv);  // MPI_Init
  ~MpiCluster() override;               // MPI_Finalize
  MpiCluster(const MpiCluster&) = delete;
  MpiCluster& operator=(const MpiCluster&) = delete;

  int Rank() const override { return rank_; }
  int Size() const override { return size_; }
  void Synchronise() override;
  ExactTally SumAtRoot(const ExactTally& mine) override;
  bool FromRoot(bool value) override;
  std::string TextFromRoot(const std::string& value) override;
  bool OnEveryRank(bool value) override;
  std::string FirstTextAtRoot(const std::string& mine) override;
  std::vector<std::uint8_t> MarkedOnAnyRank(const std::vector<std::uint8_t>& marks) override;
  void Ask(std::uint32_t bits) override;
  std::optional<std::uint32_t> Answer(bool wait) override;

  // Ends every rank of the job at once, with exit status `status`.
  [[noreturn]] void Abort(int status);

 private:
  int rank_ = 0;
  int size_ = 1;
  // The rounds of Ask and Answer go on a communicator of their own, so that an open round is
  // never matched with another collective call.
  MPI_Comm rounds_ = MPI_COMM_NULL;
  MPI_Request round_ = MPI_REQUEST_NULL;
  std::uint32_t asked_ = 0;
  std::uint32_t answer_ = 0;
};

}  // namespace kelvane
