/*
 * Runs one check, manifest or folder comparison at a time, and turns its progress and outcome into
 * the window's text and rows. A start method tests its guard, clears the previous results through
 * Begin, launches the job and lets Started set the state. The job's end reaches Finish, which
 * takes the outcome, while Stop lets go of the job without waiting for it. Checking rows again
 * skips Begin, because it amends the results already held. order_ points into rows_, so a change
 * of rows goes together with a new Show. An export shares rows_ and keeps its own state, so it can
 * outlast the job the rows came from.
 */
#include "verify_session.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "check_progress_text.h"
#include "check_summary.h"
#include "compare_progress_text.h"
#include "escape_name.h"
#include "recheck_rows.h"

namespace pelorin {

namespace {

// What a resumed job did not read again, where it was resumed.
std::string ResumedText(std::uint64_t files, std::uint64_t bytes) {
  // Nothing kept gives an empty string, so StatusText can append the result without testing for
  // it.
  if (files == 0) return {};
  return " Retomado: " + CountText(static_cast<std::size_t>(files)) + " arquivos (" + BytesText(bytes) +
         ") lidos antes da parada, sem mudança desde então, não foram lidos de novo.";
}

// The verdict of a check whose rows were checked again, by its counts:
// its differences were found before.
std::string Clean(const CheckCounts& counts, const Differences& differences) {
  // Starts at 1 because verdict 0 is the match. For example, 98 matches and 2 of another verdict
  // give "Há diferenças.", while 98 matches alone give "Tudo confere."
  for (std::size_t v = 1; v < CheckCounts::kVerdicts; ++v) {
    if (counts.verdicts[v] == 0) continue;
    // New files count as a difference only where the check itself took them as one.
    if (static_cast<CheckRow::Verdict>(v) == CheckRow::Verdict::kNew && !differences.newDiffers) continue;
    return "Há diferenças.";
  }
  return "Tudo confere.";
}

}  // namespace

// Drops all that belongs to the job before: its thread's callback, the resume question, the
// outcome and the rows. It leaves state_ alone, which Started sets once the launch is known to
// have worked or not. Callers test their guard first, so a refused start leaves the old results on
// show.
void VerifySession::Begin(Task task) {
  if (job_) job_->Forget();
  if (manifestJob_) manifestJob_->Forget();
  if (compareJob_) compareJob_->Forget();
  job_.reset();
  manifestJob_.reset();
  compareJob_.reset();
  task_ = task;
  // The journal is the job's now: asked again once it ends.
  if (probe_) probe_->Forget();
  probe_.reset();
  resumable_.reset();
  again_.reset();
  againText_.clear();
  outcome_.reset();
  made_.reset();
  // Detached before rows_ is replaced, as order_ holds a plain pointer to the old vector, which
  // may be freed by the assignment below.
  order_.Show(nullptr, filter_);
  // An export under way keeps the rows it writes.
  rows_ = std::make_shared<std::vector<CheckRow>>();
  // A running export keeps its state too, so that FinishExport can still take its outcome while
  // the new job runs.
  if (export_ != Export::kWriting) export_ = Export::kNone;
  start_ = std::chrono::steady_clock::now();
}

bool VerifySession::StartCompare(const std::string& first, const std::string& second, std::function<void()> finished) {
  if (!CanCompare(first, second)) return false;
  Begin(Task::kCompare);
  compareJob_ = std::make_unique<CompareJob>();
  // A job that could not start is dropped, and the null pointer is what tells Started of the
  // failure.
  if (!compareJob_->Start(first, second, std::move(finished))) compareJob_.reset();
  return Started(compareJob_ != nullptr);
}

// On failure an outcome is made up here, since no job will deliver one: made_ for a manifest,
// outcome_ for a check or compare. StatusText then words it like any other failure.
bool VerifySession::Started(bool started) {
  state_ = started ? State::kRunning : State::kFailed;
  if (!started && task_ == Task::kManifest) {
    ManifestOutcome failed;
    failed.failure = ManifestOutcome::Failure::kMemory;
    made_ = std::move(failed);
  } else if (!started) {
    outcome_ = FailedCheck(CheckOutcome::Failure::kMemory, {}, ENOMEM);
  }
  return started;
}

bool VerifySession::StartManifest(ManifestOrder order, std::function<void()> finished) {
  if (!CanMake(order.folder, order.output)) return false;
  Begin(Task::kManifest);
  manifestJob_ = std::make_unique<ManifestJob>();
  if (!manifestJob_->Start(std::move(order), std::move(finished))) manifestJob_.reset();
  return Started(manifestJob_ != nullptr);
}

bool VerifySession::Start(const std::string& list, const std::string& target, std::function<void()> finished,
                          bool everyFile, bool resume) {
  if (!CanStart(list)) return false;
  Begin(Task::kCheck);
  // Kept for CheckAgain, which must use the same list, folder and everyFile as this check.
  asked_ = {list, target, everyFile};
  job_ = std::make_unique<CheckJob>();
  if (!job_->Start(list, target, std::move(finished), everyFile, resume)) job_.reset();
  return Started(job_ != nullptr);
}

// Clears resumable_ at once, so CanResume says no until the new answer is in. The earlier probe is
// forgotten first, and its callback no longer concerns the window.
void VerifySession::AskResumable(ResumeQuestion question, std::function<void()> told) {
  if (probe_) probe_->Forget();
  resumable_.reset();
  probe_ = std::make_unique<ResumeProbe>();
  if (!probe_->Start(std::move(question), std::move(told))) probe_.reset();  // never offered
}

// True means that an answer arrived, not that it was yes: the caller learns which from CanResume.
// The probe is dropped after its one answer, so a second call returns false.
bool VerifySession::ResumableKnown() {
  if (!probe_) return false;
  const std::optional<bool> answer = probe_->TakeAnswer();
  if (!answer) return false;
  // Copied out before the probe is reset, as Question returns a reference into the probe's state.
  if (*answer) resumable_ = probe_->Question();
  probe_.reset();
  return true;
}

bool VerifySession::CanResume(const ResumeQuestion& question) const {
  // The question is compared again because the window's fields may have changed since the probe
  // was asked.
  return state_ != State::kRunning && resumable_ && SameJob(*resumable_, question);
}

bool VerifySession::Resume(const ResumeQuestion& question, std::function<void()> finished, bool everyFile) {
  if (!CanResume(question)) return false;
  if (!question.manifest) return Start(question.list, question.target, std::move(finished), everyFile, true);
  ManifestOrder order = question.order;
  // Set on a copy of the order. For a manifest everyFile has no part, as it concerns only a
  // check's rows.
  order.resume = true;
  return StartManifest(std::move(order), std::move(finished));
}

// Runs a second check over chosen rows without Begin, so outcome_, rows_ and the order shown stay
// in place until TakeAgain merges what was found. The guard lets this happen only after a
// completed check.
bool VerifySession::CheckAgain(const std::vector<std::size_t>& places, std::function<void()> finished) {
  if (!CanCheckAgain(places.size())) return false;
  std::vector<std::size_t> replaced;
  // Turns places in the table into indices of rows_. With Shown() as {7, 2, 5}, places 0 and 2
  // give 7 and 5, sorted below to {5, 7}. Places past the end are dropped.
  for (const std::size_t place : places)
    if (place < order_.Size()) replaced.push_back(order_.Shown()[place]);
  std::sort(replaced.begin(), replaced.end());
  job_ = std::make_unique<CheckJob>();
  if (!job_->StartAgain(asked_.list, asked_.target, PathsOf(*rows_, replaced), std::move(finished), asked_.everyFile)) {
    job_.reset();
    // state_ is still kDone here, so the earlier results stay up and only this sentence tells of
    // the failure.
    againText_ = "Não foi possível verificar as linhas de novo.";
    return false;
  }
  // Set only once the job runs: a value in again_ is how Finish and Stop tell this job from a
  // whole check.
  again_ = std::move(replaced);
  againText_.clear();
  // Restarts the clock for the progress line. seconds_ keeps the duration of the whole check.
  start_ = std::chrono::steady_clock::now();
  state_ = State::kRunning;
  return true;
}

// Ends a check of some rows, however it went, in kDone: the whole check's outcome still stands,
// and a stopped or failed repeat must not turn it into a failure.
void VerifySession::TakeAgain(CheckOutcome outcome) {
  // Read now, because again_ is reset before the closing sentence needs the number.
  const std::size_t replaced = again_->size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  state_ = State::kDone;
  if (outcome.ended != CheckOutcome::Ended::kDone) {
    againText_ = outcome.ended == CheckOutcome::Ended::kStopped
                     ? "A nova verificação foi parada: as linhas ficam como estavam."
                     : "A nova verificação falhou, e as linhas ficam como estavam: " + FailureText(outcome);
    again_.reset();
    return;
  }
  // Builds a new table from the old rows and counts, the indices to replace, and the rows and
  // counts just found.
  CheckTable table = Replaced(*rows_, outcome_->counts, *again_, {std::move(outcome.rows), outcome.counts});
  again_.reset();
  // A new set of rows: an export under way keeps the one it writes.
  rows_ = std::make_shared<std::vector<CheckRow>>(std::move(table.rows));
  // Only the counts are brought up to date. The differences stay those of the whole check, which
  // is why StatusText goes by Clean afterwards.
  outcome_->counts = table.counts;
  // The old vector may be gone by now, so the order must be pointed at the new one before anything
  // reads a row through it.
  order_.Show(rows_.get(), filter_);
  againText_ = "Verificadas de novo: " + CountText(replaced) + " linhas, em " + DurationText(seconds) + ".";
}

// Handles the export and the job separately, as either may run without the other. In each case
// Forget comes before Stop, so that the ending brought about here is not reported back as a normal
// one, and the pointer is released without waiting for the thread.
void VerifySession::Stop() {
  if (export_ == Export::kWriting) {
    // Its thread leaves nothing behind once it hears.
    reportJob_->Forget();
    reportJob_->Stop();
    reportJob_.reset();
    export_ = Export::kFailed;
    // ECANCELED marks an export stopped by the user, which ExportText words differently from a
    // real error.
    exportError_ = ECANCELED;
  }
  if (state_ != State::kRunning) return;
  // A made-up stopped outcome goes through TakeAgain, so the session returns to kDone with the old
  // rows instead of reaching kStopped below.
  if (again_) {  // the rows checked again stay as they were
    job_->Forget();
    job_->Stop();
    job_.reset();
    CheckOutcome stopped;
    stopped.ended = CheckOutcome::Ended::kStopped;
    TakeAgain(std::move(stopped));
    return;
  }
  // Its thread holds what it still needs.
  if (compareJob_) {
    compareJob_->Forget();
    compareJob_->Stop();
    compareJob_.reset();
  }
  if (job_) {
    job_->Forget();
    job_->Stop();
    job_.reset();
  }
  if (manifestJob_) {
    manifestJob_->Forget();
    manifestJob_->Stop();
    manifestJob_.reset();
  }
  // No outcome is taken on this path: outcome_, made_ and the rows stay empty, as Begin left them.
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  state_ = State::kStopped;
}

// Called after the job's callback has been passed to the window's thread, so it can come late. If
// the job was stopped meanwhile, there is either nothing running or a newer job whose outcome is
// not there yet, and the answer is false with nothing changed.
bool VerifySession::Finish() {
  if (state_ == State::kRunning && manifestJob_) {
    std::optional<ManifestOutcome> made = manifestJob_->TakeOutcome();
    if (!made) return false;
    manifestJob_.reset();
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    switch (made->ended) {
      case ManifestOutcome::Ended::kWritten:
      // An incomplete manifest was still written, only without the drive's CRC, so it counts as
      // done and ManifestText tells the difference.
      case ManifestOutcome::Ended::kIncomplete:
        state_ = State::kDone;
        break;
      case ManifestOutcome::Ended::kStopped:
        state_ = State::kStopped;
        break;
      case ManifestOutcome::Ended::kFailed:
        state_ = State::kFailed;
        break;
    }
    made_ = std::move(made);
    return true;
  }
  if (state_ != State::kRunning) return false;
  // A check and a compare both end in a CheckOutcome. At most one of the two pointers is set, as
  // Begin clears both, so the second line cannot overwrite the first one's outcome.
  std::optional<CheckOutcome> outcome;
  if (job_) outcome = job_->TakeOutcome();
  if (compareJob_) outcome = compareJob_->TakeOutcome();
  if (!outcome) return false;
  job_.reset();
  compareJob_.reset();
  // Rows checked again are merged into the old results, where a whole check replaces them.
  if (again_) {
    TakeAgain(std::move(*outcome));
    return true;
  }
  Take(std::move(*outcome));
  return true;
}

// Fills the vector Begin made for this job. No export can share it yet, since exporting needs
// kDone, so it is written in place, unlike in TakeAgain.
void VerifySession::Take(CheckOutcome outcome) {
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  *rows_ = std::move(outcome.rows);
  // A moved-from vector has no promised contents. Clearing it makes sure outcome_ carries no rows
  // beside those in rows_.
  outcome.rows.clear();
  switch (outcome.ended) {
    case CheckOutcome::Ended::kDone:
      state_ = State::kDone;
      break;
    case CheckOutcome::Ended::kStopped:
      state_ = State::kStopped;
      break;
    case CheckOutcome::Ended::kFailed:
      state_ = State::kFailed;
      break;
  }
  outcome_ = std::move(outcome);
  // Stopped and failed outcomes show their rows too, if they have some. The indices must be built
  // anew, as Begin left the order without rows.
  order_.Show(rows_.get(), filter_);
}

// Hands the job a share of rows_, so the rows outlive a new job or a repeat check that puts
// another vector in their place.
bool VerifySession::StartExport(const std::string& path, std::function<void()> finished) {
  if (!CanExport() || path.empty()) return false;
  reportJob_ = std::make_unique<ReportJob>();
  exportPath_ = path;
  // Noted now because rows_ may hold another set by the time ExportText mentions the number.
  exportRows_ = rows_->size();
  if (!reportJob_->Start(rows_, path, std::move(finished))) {
    reportJob_.reset();
    export_ = Export::kFailed;
    // EAGAIN stands for the thread that could not be had, giving ExportText an error to word.
    exportError_ = EAGAIN;
    return false;
  }
  export_ = Export::kWriting;
  return true;
}

bool VerifySession::FinishExport() {
  // After Stop the state is kFailed and the job is gone, so a late callback ends here and cannot
  // overwrite the cancelled state.
  if (export_ != Export::kWriting || !reportJob_) return false;
  const std::optional<ReportOutcome> outcome = reportJob_->TakeOutcome();
  if (!outcome) return false;
  export_ = outcome->written ? Export::kWritten : Export::kFailed;
  exportError_ = outcome->error;
  reportJob_.reset();
  return true;
}

std::string VerifySession::ExportText() const {
  const std::string where = EscapeName(exportPath_);
  switch (export_) {
    case Export::kNone:
      return {};
    case Export::kWriting:
      return "Exportando " + CountText(exportRows_) + " linhas para " + where + "…";
    case Export::kWritten:
      return "Exportado: " + CountText(exportRows_) + " linhas em " + where + ".";
    case Export::kFailed:
      if (exportError_ == ECANCELED) return "A exportação para " + where + " foi parada: nada foi gravado.";
      return "A exportação falhou: " + where + ": " + std::strerror(exportError_);
  }
  return {};
}

void VerifySession::SetFilter(RowOrder::Filter filter) {
  // The session keeps its own copy because each new set of rows is shown with it, so the filter
  // carries over from one job to the next.
  filter_ = std::move(filter);
  order_.Refilter(filter_);
}

// While running, the job pointer that is set picks the progress text: compare, then manifest, else
// check. Once ended, the text comes from state_, task_ and the stored outcome.
std::string VerifySession::StatusText() const {
  switch (state_) {
    case State::kIdle:
      return "Escolha a lista e a pasta, e clique em Verificar.";
    case State::kRunning: {
      if (compareJob_) {
        const CompareProgress& progress = compareJob_->Progress();
        CompareFigures figures;
        // Relaxed loads are enough for figures that are only displayed: each is read whole, though
        // they may belong to slightly different moments.
        figures.firstBytes = static_cast<std::uint64_t>(progress.first.byteCount.load(std::memory_order_relaxed));
        figures.firstFiles = progress.counts.firstFiles.load(std::memory_order_relaxed);
        figures.secondBytes = static_cast<std::uint64_t>(progress.second.byteCount.load(std::memory_order_relaxed));
        figures.secondFiles = progress.counts.secondFiles.load(std::memory_order_relaxed);
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        figures.folder = compareJob_->CurrentFolder();
        return CompareProgressText(figures);
      }
      if (manifestJob_) {
        // No list tells the whole beforehand: what is done, and how fast.
        const ManifestProgress& progress = manifestJob_->Progress();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const auto bytes = static_cast<std::uint64_t>(progress.scan.byteCount.load(std::memory_order_relaxed));
        std::string text = BytesText(bytes) + " · " +
                           CountText(static_cast<std::size_t>(progress.files.load(std::memory_order_relaxed))) +
                           " arquivos";
        // Guards the division when no time has passed yet. With 800,000,000 bytes in 4 seconds,
        // BytesText gets 200,000,000 and "/s" follows.
        if (seconds > 0)
          text += " · " + BytesText(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
        text += " · decorrido " + DurationText(seconds);
        const std::string folder = manifestJob_->CurrentFolder();
        if (!folder.empty()) text += " · em " + folder;
        return text;
      }
      const CheckProgress& progress = job_->Progress();
      CheckFigures figures;
      // Loaded first and with acquire, so the listed totals below cannot be read ahead of it.
      // Where the job stores them before releasing this flag, a true flag comes with complete
      // totals.
      figures.listRead = progress.listRead.load(std::memory_order_acquire);
      figures.bytesDone = static_cast<std::uint64_t>(progress.scan.byteCount.load(std::memory_order_relaxed));
      figures.bytesListed = progress.listedBytes.load(std::memory_order_relaxed);
      figures.filesDone = progress.files.load(std::memory_order_relaxed);
      figures.filesListed = progress.listedFiles.load(std::memory_order_relaxed);
      figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
      figures.folder = job_->CurrentFolder();
      return CheckProgressText(figures);
    }
    case State::kStopped:
      if (task_ == Task::kManifest) return "Parado após " + DurationText(seconds_) + ": nenhum manifesto foi gravado.";
      if (task_ == Task::kCompare) return "Parado após " + DurationText(seconds_) + ": nada foi comparado por inteiro.";
      return "Parado após " + DurationText(seconds_) + ": nada foi verificado por inteiro.";
    case State::kFailed:
      // made_ and outcome_ are optional, so a plain word stands in if there is none to describe.
      if (task_ == Task::kManifest) return made_ ? ManifestText(*made_) : std::string("Falhou.");
      return outcome_ ? FailureText(*outcome_) : std::string("Falhou.");
    case State::kDone: {
      if (task_ == Task::kManifest)
        return ManifestText(*made_) + " Em " + DurationText(seconds_) + "." +
               ResumedText(made_->filesKept, made_->bytesKept);
      const Differences& differences = outcome_->differences;
      // Having found no difference is not enough: the comparison must also be complete.
      std::string text = differences.None() && differences.Complete() ? "Tudo confere." : "Há diferenças.";
      if (outcome_->bag) text += outcome_->bag->valid ? " A bag é válida." : " A bag não é válida.";
      if (task_ == Task::kCompare) {
        if (differences.noPathInCommon) text += " Nenhum caminho é comum às duas pastas: são estas as certas?";
        return text + " Comparado em " + DurationText(seconds_) + ".";
      }
      // Once rows were checked again, or an attempt was made, the verdict is worked out from the
      // current counts, as a repaired file may have removed the last difference.
      if (!againText_.empty()) return Clean(outcome_->counts, differences) + " " + againText_;
      if (differences.noPathInCommon) text += " Nenhum arquivo da lista foi achado: é esta a pasta certa?";
      return text + " Verificado em " + DurationText(seconds_) + "." +
             ResumedText(outcome_->filesKept, outcome_->bytesKept);
    }
  }
  return {};
}

std::string VerifySession::SummaryLine() const {
  // Stopped and failed checks get no summary, since their counts would not cover the whole list.
  if (state_ != State::kDone || !outcome_ || task_ == Task::kManifest) return {};
  // The check counts every verdict, matches too, though its rows leave
  // the matches out.
  VerdictCounts counts{};
  // Both arrays go by the verdict's number, so index 0 holds the matches, passed again below as a
  // figure of its own.
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::size_t>(outcome_->counts.verdicts[i]);
  return SummaryText(counts, outcome_->differences.files, counts[0],
                     task_ == Task::kCompare ? "na primeira pasta" : "na lista");
}

std::string FailureText(const CheckOutcome& outcome) {
  // Left empty for error 0, for which strerror would add a text that speaks of no failure.
  const std::string reason = outcome.error != 0 ? std::string(": ") + std::strerror(outcome.error) : std::string();
  switch (outcome.failure) {
    case CheckOutcome::Failure::kList:
      return "A lista não pôde ser lida: " + EscapeName(outcome.detail);
    case CheckOutcome::Failure::kNoTarget:
      return "Escolha a pasta a verificar.";
    case CheckOutcome::Failure::kTarget:
      return "A pasta não pôde ser aberta: " + EscapeName(outcome.detail) + reason;
    case CheckOutcome::Failure::kScan:
      return "A leitura falhou em " + EscapeName(outcome.detail) + reason;
    case CheckOutcome::Failure::kMemory:
      return "Faltou memória para a verificação.";
    case CheckOutcome::Failure::kResume:
      // The journal's own words, in the terminal tool's English.
      return "Não foi possível retomar (" + EscapeName(outcome.detail) + "): Verificar começa do início.";
    // A failure without a stated cause leaves the switch for the general sentence at the end.
    case CheckOutcome::Failure::kNone:
      break;
  }
  return "A verificação falhou.";
}

// Goes by how the job ended first, and only a failed one reaches the second switch, on its cause.
std::string ManifestText(const ManifestOutcome& outcome) {
  const std::string reason = outcome.error != 0 ? std::string(": ") + std::strerror(outcome.error) : std::string();
  switch (outcome.ended) {
    case ManifestOutcome::Ended::kWritten: {
      // Eight digits and the terminating null fit well within 16. The value 0x1A2B is printed as
      // 00001A2B, leading zeros kept.
      std::array<char, 16> crc{};
      std::snprintf(crc.data(), crc.size(), "%08X", outcome.crc);
      return "Manifesto gravado: " + CountText(static_cast<std::size_t>(outcome.files)) + " arquivos, " +
             BytesText(static_cast<std::uint64_t>(outcome.bytes)) + ", CRC do drive " + crc.data() + ".";
    }
    // Needs at least one unreadable entry, as front() on an empty vector is undefined. An entry
    // pairs a path with its errno value, and only the first is named beside the count.
    case ManifestOutcome::Ended::kIncomplete:
      // Paths come as the manifest names them: escaped already.
      return "Manifesto gravado sem o CRC do drive: " + CountText(outcome.unreadable.size()) +
             " ilegíveis, o primeiro " + outcome.unreadable.front().first + ": " +
             std::strerror(outcome.unreadable.front().second) + ".";
    case ManifestOutcome::Ended::kStopped:
      return "Parado: nenhum manifesto foi gravado.";
    case ManifestOutcome::Ended::kFailed:
      break;
  }
  switch (outcome.failure) {
    case ManifestOutcome::Failure::kPattern:
      return "Um padrão de exclusão está errado: " + EscapeName(outcome.detail);
    case ManifestOutcome::Failure::kOutput:
      return "O manifesto não pôde ser criado em " + EscapeName(outcome.detail) + reason;
    case ManifestOutcome::Failure::kTarget:
      return "A pasta não pôde ser aberta: " + EscapeName(outcome.detail) + reason;
    case ManifestOutcome::Failure::kScan:
      return "A leitura falhou em " + EscapeName(outcome.detail) + reason;
    case ManifestOutcome::Failure::kUntimed:
      return "Nenhum manifesto foi gravado: " + outcome.detail + " tem uma data que um manifesto não guarda.";
    case ManifestOutcome::Failure::kUnhashed:
      return "Nenhum manifesto foi gravado: faltou o hash de " + outcome.detail + ".";
    case ManifestOutcome::Failure::kWrite:
      return "O manifesto não pôde ser gravado" + reason;
    case ManifestOutcome::Failure::kMemory:
      return "Faltou memória para o manifesto.";
    case ManifestOutcome::Failure::kResume:
      return "Não foi possível retomar (" + EscapeName(outcome.detail) + "): Criar manifesto começa do início.";
    case ManifestOutcome::Failure::kNone:
      break;
  }
  return "O manifesto não foi gravado.";
}

}  // namespace pelorin
