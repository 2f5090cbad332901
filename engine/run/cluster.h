// The processes a run is spread over: this one alone, or the ranks of an MPI job. Every rank
// runs its share of the chunks on its threads; rank 0 alone talks to the user and writes the
// result file.
#pragma once

#include <string>

#include "engine/parallel/exact_tally.h"

namespace kelvane {

class Cluster {
 public:
  virtual ~Cluster() = default;
  virtual int Rank() const = 0;
  virtual int Size() const = 0;
  // Returns once every rank has come here.
  virtual void Synchronise() = 0;
  // The sum of every rank's `mine`, at rank 0; the other ranks get their own back.
  virtual ExactTally SumAtRoot(const ExactTally& mine) = 0;
  // Rank 0's `value`, on every rank.
  virtual bool FromRoot(bool value) = 0;
  virtual std::string TextFromRoot(const std::string& value) = 0;
  // Whether `value` is true on every rank, on every rank.
  virtual bool OnEveryRank(bool value) = 0;
  // At rank 0, the first non-empty `mine` in the order of the ranks (empty when every rank's is);
  // the other ranks get their own back. Every rank must call it.
  virtual std::string FirstTextAtRoot(const std::string& mine) = 0;
};

// One process, the usual case.
class SingleProcess final : public Cluster {
 public:
  int Rank() const override { return 0; }
  int Size() const override { return 1; }
  void Synchronise() override {}
  ExactTally SumAtRoot(const ExactTally& mine) override { return mine; }
  bool FromRoot(bool value) override { return value; }
  std::string TextFromRoot(const std::string& value) override { return value; }
  bool OnEveryRank(bool value) override { return value; }
  std::string FirstTextAtRoot(const std::string& mine) override { return mine; }
};

}  // namespace kelvane
