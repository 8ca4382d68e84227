#include "verify_session.h"

#include <cstring>
#include <utility>

#include "check_progress_text.h"
#include "check_summary.h"
#include "escape_name.h"

namespace pelorin {

bool VerifySession::Start(const std::string& list, const std::string& target, std::function<void()> finished) {
  if (!CanStart(list)) return false;
  if (job_) job_->Forget();
  job_ = std::make_unique<CheckJob>();
  outcome_.reset();
  order_.Show(nullptr, filter_);
  rows_.clear();
  start_ = std::chrono::steady_clock::now();
  if (!job_->Start(list, target, std::move(finished))) {
    job_.reset();
    CheckOutcome failed;
    failed.failure = CheckOutcome::Failure::kMemory;
    outcome_ = std::move(failed);
    state_ = State::kFailed;
    return false;
  }
  state_ = State::kRunning;
  return true;
}

void VerifySession::Stop() {
  if (state_ != State::kRunning) return;
  job_->Forget();
  job_->Stop();
  job_.reset();  // its thread holds what it still needs
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  state_ = State::kStopped;
}

bool VerifySession::Finish() {
  if (state_ != State::kRunning || !job_) return false;
  std::optional<CheckOutcome> outcome = job_->TakeOutcome();
  if (!outcome) return false;
  job_.reset();
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  rows_ = std::move(outcome->rows);
  outcome->rows.clear();
  switch (outcome->ended) {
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
  order_.Show(&rows_, filter_);
  return true;
}

void VerifySession::SetFilter(RowOrder::Filter filter) {
  filter_ = std::move(filter);
  order_.Refilter(filter_);
}

std::string VerifySession::StatusText() const {
  switch (state_) {
    case State::kIdle:
      return "Escolha a lista e a pasta, e clique em Verificar.";
    case State::kRunning: {
      const CheckProgress& progress = job_->Progress();
      CheckFigures figures;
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
      return "Parado após " + DurationText(seconds_) + ": nada foi verificado por inteiro.";
    case State::kFailed:
      return outcome_ ? FailureText(*outcome_) : std::string("Falhou.");
    case State::kDone: {
      const Differences& differences = outcome_->differences;
      std::string text = differences.None() && differences.Complete() ? "Tudo confere." : "Há diferenças.";
      if (outcome_->bag) text += outcome_->bag->valid ? " A bag é válida." : " A bag não é válida.";
      if (differences.noPathInCommon) text += " Nenhum arquivo da lista foi achado: é esta a pasta certa?";
      return text + " Verificado em " + DurationText(seconds_) + ".";
    }
  }
  return {};
}

std::string VerifySession::SummaryLine() const {
  if (state_ != State::kDone || !outcome_) return {};
  // The check counts every verdict, matches too, though its rows leave
  // the matches out.
  VerdictCounts counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::size_t>(outcome_->counts.verdicts[i]);
  return SummaryText(counts, outcome_->differences.files, counts[0]);
}

std::string FailureText(const CheckOutcome& outcome) {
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
    case CheckOutcome::Failure::kNone:
      break;
  }
  return "A verificação falhou.";
}

}  // namespace pelorin
