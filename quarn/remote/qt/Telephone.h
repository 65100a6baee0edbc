// The "Remote Connection" window: dials the modem on the current COM port,
// watches for the carrier and hangs up. It is modeless; the connection it
// makes outlives it and is recorded process-wide (remote/RemoteConnection.h).
#pragma once

#include "config/RemoteSettings.h"
#include "remote/ModemProcedure.h"

#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace quarn {

class Telephone : public QDialog {
    Q_OBJECT
  public:
    // settingsPath: the settings file its section is read from now and
    // written to by "&Close".
    Telephone(ModemLine line, std::string settingsPath, QWidget* parent = nullptr);
    ~Telephone() override;

    bool Running() const { return procedure_ != nullptr; }
    QString StatusText() const;
    int ProgressValue() const;

  signals:
    // A procedure started (true) or ended (false); the owner of the line
    // keeps every other bus activity away meanwhile.
    void procedureRunning(bool running);

  public slots:
    void reject() override; // Escape: ignored while a procedure runs

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Build();
    void ShowSettings(const RemoteSettings& s);
    RemoteSettings ReadControls() const;
    void OnConnect();
    void OnHangUp();
    void OnBreak();
    void OnClose();
    void Start(ModemProcedure::Kind kind, const char* status);
    void RunStep();
    void ShowProgress();
    void SetIdle(bool idle);
    // Connect and Hang Up wait while another client holds the line.
    void ShowLineState();

    ModemLine line_;
    int lineListener_ = 0;
    std::string settingsPath_;
    std::unique_ptr<ModemProcedure> procedure_;
    QTimer stepTimer_;

    QLineEdit* numberEdit_ = nullptr;
    QLineEdit* initEdit_ = nullptr;
    QCheckBox* toneCheck_ = nullptr;
    QCheckBox* noDialToneCheck_ = nullptr;
    QCheckBox* dtrCheck_ = nullptr;
    QCheckBox* parityCheck_ = nullptr;
    QSpinBox* timeoutSpin_ = nullptr;
    QLineEdit* statusEdit_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* hangUpButton_ = nullptr;
    QPushButton* breakButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

} // namespace quarn
