// A numeric edit with an up-down control that accepts any typed text and
// commits it by CommitSpinEdit when it loses the focus (and on commit()).
#pragma once

#include <QAbstractSpinBox>

namespace quarn {

class CommitSpinBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    explicit CommitSpinBox(QWidget* parent = nullptr);

    void setRange(int lower, int upper);
    void setSingleStep(int step); // also the commit rounding step
    int minimum() const { return lower_; }
    int maximum() const { return upper_; }
    int singleStep() const { return step_; }

    int value() const { return value_; }
    // Sets the position as a 16-bit up-down position, clamped to the range.
    void setValue(int value);
    // Applies the commit rule to the current text.
    void commit();

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

  signals:
    void valueChanged(int value);

  protected:
    StepEnabled stepEnabled() const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    int lower_ = 0, upper_ = 99, step_ = 1, value_ = 0;
};

} // namespace quarn
