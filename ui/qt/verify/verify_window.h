#pragma once

#include <QWidget>

#include "verify_session.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace pelorin {

class ResultModel;

// The verify window: a list and a folder, Verificar and Parar, the
// progress, the summary and the table of results. A thin view: what it
// shows and does is the session's.
class VerifyWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit VerifyWindow(const QString& list = {}, const QString& target = {}, QWidget* parent = nullptr);
  ~VerifyWindow() override;
  VerifyWindow(const VerifyWindow&) = delete;
  VerifyWindow& operator=(const VerifyWindow&) = delete;

  [[nodiscard]] const VerifySession& Session() const noexcept { return session_; }

 public slots:
  void StartCheck();
  void StopCheck();
  void CopySelected();

 private slots:
  void CheckEnded();
  void Poll();
  void ChooseList();
  void ChooseFolder();
  void FilterChanged();

 private:
  void ShowState();

  VerifySession session_;
  QLineEdit* list_;
  QLineEdit* folder_;
  QPushButton* chooseList_;
  QPushButton* chooseFolder_;
  QPushButton* start_;
  QPushButton* stop_;
  QLabel* status_;
  QLabel* summary_;
  QCheckBox* onlyProblems_;
  QLineEdit* filter_;
  QPushButton* copy_;
  QTableView* table_;
  ResultModel* model_;
  QTimer* poll_;
};

}  // namespace pelorin
