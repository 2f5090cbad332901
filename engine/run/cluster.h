// The processes a run is spread over: this one alone, or the ranks of an MPI job. Every rank
// runs its share of the chunks on its threads; rank 0 alone talks to the user and writes the
// result file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // Every rank's `marks` combined place by place (a place is set where it is set on any rank),
  // on every rank. Every rank must call it, with as many marks.
  virtual std::vector<std::uint8_t> MarkedOnAnyRank(const std::vector<std::uint8_t>& marks) = 0;

  // A round of agreement that costs no rank a wait: Ask posts this rank's `bits` and returns at
  // once; Answer tells the bits of every rank ORed together once every rank has asked (waiting
  // for that when `wait` is set), or nothing yet. One round at a time: a rank asks again only
  // after its last round was answered, and calls no other of the functions above while a round
  // is open, so that every rank meets the same rounds and the same collective calls in the same
  // order.
  virtual void Ask(std::uint32_t bits) = 0;
  virtual std::optional<std::uint32_t> Answer(bool wait) = 0;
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
  std::vector<std::uint8_t> MarkedOnAnyRank(const std::vector<std::uint8_t>& marks) override {
    return marks;
  }
  void Ask(std::uint32_t bits) override { asked_ = bits; }
  std::optional<std::uint32_t> Answer(bool) override {
    const std::optional<std::uint32_t> answer = asked_;
    asked_.reset();
    return answer;
  }

 private:
  std::optional<std::uint32_t> asked_;
};

}  // namespace kelvane
