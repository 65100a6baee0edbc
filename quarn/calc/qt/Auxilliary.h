// "M-Bus Media / Manufacturer ID / Date Formats": the bench engineer's
// reference and conversion window. The medium lists of both data
// structures; manufacturer letters and code, dates of types F and G
// converted while typing; one DES block encrypted or decrypted on a button.
//
// Modeless: the main window opens it from the Tools menu and keeps it in
// calcWindow_. The conversions are calc/Calculations.h; the window only
// moves texts between the fields. Pelka's DES key globals are read once,
// when the window opens, and never written.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

class Auxilliary : public QDialog {
    Q_OBJECT
  public:
    explicit Auxilliary(QWidget* parent = nullptr);
    ~Auxilliary() override;

    // The controls, for tests and the help.
    struct Controls {
        QComboBox* fixedMedia = nullptr;
        QComboBox* variableMedia = nullptr;
        QLineEdit* manufacturerText = nullptr;
        QLineEdit* manufacturerHex = nullptr;
        QLineEdit* desKey = nullptr;
        QLineEdit* desIv = nullptr;
        QLineEdit* desData = nullptr;
        QPushButton* encrypt = nullptr;
        QPushButton* decrypt = nullptr;
        QLineEdit* dateF = nullptr;
        QLineEdit* dateFHex = nullptr;
        QLineEdit* dateG = nullptr;
        QLineEdit* dateGHex = nullptr;
        QPushButton* help = nullptr;
    };
    const Controls& controls() const { return c_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildUi();
    void runDes(bool encrypt);
    Controls c_;
};
