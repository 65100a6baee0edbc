/*
 * A Qt spin box that keeps its own integer range, step and value in place of QAbstractSpinBox's,
 * accepts any text while typing, and turns that text into a value only through commit(), which
 * passes it to CommitSpinEdit with the range and step. commit() runs on focus loss and before
 * every arrow step, so a typed number is the base that the step adds to. Every change of the value
 * goes through setValue, which wraps, clamps, rewrites the text and emits valueChanged only when
 * the value really differs.
 */
#include "config/qt/CommitSpinBox.h"

#include "config/CommitSpinEdit.h"

#include <QLineEdit>
#include <QTimer>

#include <cstdint>

namespace quarn {

CommitSpinBox::CommitSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(false);
    lineEdit()->setMaxLength(499);
    lineEdit()->setText(QString::number(value_));
}

void CommitSpinBox::setRange(int lower, int upper) {
    lower_ = lower;
    // An upper bound below the lower collapses the range: setRange(10, 5) gives 10 ... 10, and the
    // setValue call then clamps the current value into it.
    upper_ = upper < lower ? lower : upper;
    setValue(value_);
}

void CommitSpinBox::setSingleStep(int step) {
    step_ = step < 1 ? 1 : step;
}

void CommitSpinBox::setValue(int value) {
    // Up-down positions are 16-bit.
    int v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
    if (v < lower_) v = lower_;
    if (v > upper_) v = upper_;
    bool changed = v != value_;
    value_ = v;
    lineEdit()->setText(QString::number(v));
    if (changed) emit valueChanged(v);
}

void CommitSpinBox::commit() {
    const QByteArray text = lineEdit()->text().toUtf8();
    setValue(CommitSpinEdit(std::string_view(text.constData(), static_cast<size_t>(text.size())),
                            lower_, upper_, step_));
}

void CommitSpinBox::stepBy(int steps) {
    commit();
    // The sum is 64-bit so a large step count times the step cannot overflow before the clamp.
    int64_t v = int64_t{value_} + int64_t{steps} * step_;
    if (v < lower_) v = lower_;
    if (v > upper_) v = upper_;
    setValue(static_cast<int>(v));
    lineEdit()->selectAll();
}

QValidator::State CommitSpinBox::validate(QString&, int&) const {
    // Anything may be typed; the commit rule sorts it out.
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled CommitSpinBox::stepEnabled() const {
    StepEnabled e = StepNone;
    if (value_ > lower_) e |= StepDownEnabled;
    if (value_ < upper_) e |= StepUpEnabled;
    return e;
}

void CommitSpinBox::focusInEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusInEvent(event);
    // After the click that gave the focus has placed the cursor.
    QTimer::singleShot(0, lineEdit(), &QLineEdit::selectAll);
}

void CommitSpinBox::focusOutEvent(QFocusEvent* event) {
    commit();
    QAbstractSpinBox::focusOutEvent(event);
}

} // namespace quarn
