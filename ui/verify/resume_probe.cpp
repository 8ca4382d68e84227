/*
 * Answers whether an interrupted run exists for a job, and does so away from the asking thread.
 * Start stores the question and the callback in a State shared with a detached thread, which runs
 * Interrupted and ends the JobEnd with the result. TakeAnswer then hands it over, and Forget, also
 * called by the destructor, silences the callback.
 */
#include "resume_probe.h"

#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "detached_thread.h"
#include "exclusions.h"
#include "job_end.h"
#include "manifest_reader.h"
#include "run_identity.h"

namespace pelorin {

bool SameJob(const ResumeQuestion& a, const ResumeQuestion& b) {
  if (a.manifest != b.manifest) return false;
  // Only the fields of the job's own kind are compared, so leftovers in the others make no
  // difference.
  if (!a.manifest) return a.list == b.list && a.target == b.target;
  return a.order.folder == b.order.folder && a.order.output == b.order.output && a.order.hash == b.order.hash &&
         a.order.exclusions == b.order.exclusions && a.order.byName == b.order.byName;
}

bool Interrupted(const ResumeQuestion& question) {
  if (!question.manifest) {
    if (question.list.empty()) return false;
    const std::string& target = question.target.empty() ? question.list : question.target;
    // The order, hash and patterns follow from the list, named by its size
    // and time: it is not read for them here.
    return HasInterruptedRun(CheckRun(JournalRoot(target, 0), question.list, Manifest{}, {}), false);
  }
  const ManifestOrder& order = question.order;
  if (order.folder.empty() || order.output.empty()) return false;
  // The patterns as the journal keeps them: blank lines and comments left out.
  const auto patterns = ExclusionsOf(order.exclusions);
  // Patterns that cannot be parsed come back as a string: no run is looked for.
  if (std::holds_alternative<std::string>(patterns)) return false;
  const auto& exclusions = std::get<std::shared_ptr<const Exclusions>>(patterns);
  const std::vector<std::string> given =
      exclusions && !exclusions->Empty() ? exclusions->Given() : std::vector<std::string>{};
  return HasInterruptedRun(ListRun(JournalRoot(order.folder, 0), order.output, {}, order.byName, order.hash, given),
                           true);
}

struct ResumeProbe::State {
  ResumeQuestion question;
  JobEnd<bool> end;
};

ResumeProbe::ResumeProbe() : state_(std::make_shared<State>()) {}

ResumeProbe::~ResumeProbe() { Forget(); }

bool ResumeProbe::Start(ResumeQuestion question, std::function<void()> told) {
  state_->question = std::move(question);
  state_->end.TellWith(std::move(told));
  // The lambda's own shared_ptr keeps the State alive if the probe is destroyed first.
  return StartDetached([state = state_] {
    try {
      state->end.End(Interrupted(state->question));
    } catch (const std::bad_alloc&) {
      // Out of memory counts as "no interrupted run", so the asker still gets an answer.
      state->end.End(false);
    }
  });
}

void ResumeProbe::Forget() noexcept { state_->end.Forget(); }

const ResumeQuestion& ResumeProbe::Question() const noexcept { return state_->question; }

std::optional<bool> ResumeProbe::TakeAnswer() { return state_->end.Take(); }

}  // namespace pelorin
