// "Show Buffers": one transaction of the transmission list byte by byte, the
// request line and bytes, the answer line and bytes (the first byte of every
// data record marked with "|"), and the decoded data records. The number
// field steps through the transactions without closing the window.
//
// Use from the main window:
//   CQuarShow dlg(store_, row + 1, settings_.Window.ShowBuffers, this);
//   const int last = dlg.Open();          // index of the transaction shown last
//   settings_.Window.ShowBuffers = dlg.Placement();
//   select and scroll to row `last` of the transmission list
#pragma once

#include "config/Settings.h"
#include "presentation/AnswerFormat.h"

#include <QDialog>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class MBTelegram;

namespace quarn {
class TransactionStore;
}

class CQuarShow : public QDialog {
    Q_OBJECT
  public:
    // transaction: the number (1-based) to show first.
    CQuarShow(const quarn::TransactionStore& store, int transaction,
              const quarn::WindowPlacement& placement, QWidget* parent = nullptr);

    // Shows the window modally; the number of the transaction shown last,
    // minus 1 (-1 when there was none).
    int Open();
    // Shows transaction n, clamped to 1 … the number of answers.
    void ShowTransaction(int n);
    int Shown() const { return shown_; }
    // The placement at closing, for the "SB…" keys.
    const quarn::WindowPlacement& Placement() const { return placement_; }

    // Text of the label cell of the byte row starting at offset: a blank,
    // offset / 256 as two hex digits, the high digit of the low byte, "x".
    static std::string ByteRowLabel(int offset);

    // The controls, for the tests.
    QSpinBox* NumberField() const { return number_; }
    QLineEdit* RequestLine() const { return requestLine_; }
    QTableWidget* RequestBytes() const { return requestBytes_; }
    QLineEdit* AnswerLine() const { return answerLine_; }
    QTableWidget* AnswerBytes() const { return answerBytes_; }
    QTableWidget* Records() const { return records_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    QTableWidget* NewByteList();
    void FillBytes(QTableWidget* list, const uint8_t* bytes, size_t count, MBTelegram* marks);
    void ShowListMenu(QTableWidget* list, const QPoint& pos);
    void RestoreInitialPlacement();

    const quarn::TransactionStore& store_;
    quarn::WindowPlacement placement_;
    bool placementRestored_ = false;
    QRect initialGeometry_;
    int shown_ = 0;
    std::vector<quarn::RecordRow> rows_;
    std::string answerText_;

    QSpinBox* number_ = nullptr;
    QLineEdit* requestLine_ = nullptr;
    QTableWidget* requestBytes_ = nullptr;
    QLineEdit* answerLine_ = nullptr;
    QTableWidget* answerBytes_ = nullptr;
    QTableWidget* records_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* resize_ = nullptr;
};
