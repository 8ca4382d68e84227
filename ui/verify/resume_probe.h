#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "manifest_job.h"

namespace pelorin {

// A job the window names, as a resume would go on with it: a check of
// `target` against `list`, or the manifest `order` says.
struct ResumeQuestion {
  bool manifest = false;
  std::string list;     // a check's
  std::string target;   // a check's folder (empty: a bag's own)
  ManifestOrder order;  // a manifest's
};

// Whether the two name the same job.
[[nodiscard]] bool SameJob(const ResumeQuestion& a, const ResumeQuestion& b);

// Whether this user's journals hold an interrupted run of the job named,
// by pelorin-scan or the window: a check by its folder and its list's
// name, size and time; a manifest by its folder, destination, hash and
// patterns. Looks at the list and the journal: may wait on a drive.
[[nodiscard]] bool Interrupted(const ResumeQuestion& question);

// Asks Interrupted on a thread of its own that nothing waits for, as the
// jobs run: a list on a drive that hangs holds up only it.
class ResumeProbe {
 public:
  ResumeProbe();
  ~ResumeProbe();
  ResumeProbe(const ResumeProbe&) = delete;
  ResumeProbe& operator=(const ResumeProbe&) = delete;

  // `told` is called once, on the probe's thread, unless Forget came
  // first. False where no thread could be had.
  bool Start(ResumeQuestion question, std::function<void()> told);
  void Forget() noexcept;
  [[nodiscard]] const ResumeQuestion& Question() const noexcept;
  // The answer, once there; taken once.
  [[nodiscard]] std::optional<bool> TakeAnswer();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelorin
