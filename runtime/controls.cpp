// Control values and attributes: texts, numbers, toggles, selectors, progress bars,
// indicators, timers and text boxes, as the program sets and reads them.
#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/layer.h"
#include "runtime/userint.h"

using rt::Announce;
using rt::Control;
using rt::CurrentText;
using rt::Drawn;
using rt::FindControl;
using rt::SetShownText;
using rt::ShowIndicator;

namespace {

// A text box's lines. Its text alone does not tell an empty box from one holding a single
// empty line, so the box carries a mark for the second case.
QStringList TextBoxLines(const QPlainTextEdit *box)
{
    // Splitting keeps empty parts, so "a\n" reads as two lines, "a" and an empty one, and a lone
    // "\n" as two empty lines.
    const QString text = box->toPlainText();
    if (text.isEmpty()) return box->property("oneEmptyLine").toBool() ? QStringList{QString()} : QStringList{};
    return text.split('\n');
}

// The one place that writes a box's text, since no lines and one empty line both join to "" and
// only the mark tells them apart. Two empty lines join to "\n", which splits back into two and
// needs no mark.
void SetTextBoxLines(QPlainTextEdit *box, const QStringList &lines)
{
    box->setProperty("oneEmptyLine", lines.size() == 1 && lines.front().isEmpty());
    box->setPlainText(lines.join('\n'));
}

}  // namespace

namespace rt {

// The state is kept as a property on the widget, which is where GetCtrlVal reads it back; text and
// colour are only derived from it.
void ShowIndicator(QWidget *w, bool on)
{
    w->setProperty("indicatorOn", on);
    const QString onText = w->property("onText").toString();
    const QString offText = w->property("offText").toString();
    if (auto *label = qobject_cast<QLabel *>(w)) {
        // With neither text set, the label keeps what it shows and only its colour follows the
        // state.
        if (!onText.isEmpty() || !offText.isEmpty()) label->setText(on ? onText : offText);
    }
    // The colours come from the resource file, like the texts.
    const QString color = w->property(on ? "onColor" : "offColor").toString();
    // Without a colour for this state the style sheet is cleared, or the colour of the other state
    // would stay.
    w->setStyleSheet(color.isEmpty() ? QString() : "QLabel { color: " + color + "; font-weight: bold; }");
    Announce(w);
}

}  // namespace rt

int SetCtrlVal(int panel, int control, const char *text)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    const QString t = QString::fromLatin1(text);
    QWidget *w = c->widget;
    if (qobject_cast<QLabel *>(w) || qobject_cast<QLineEdit *>(w)) {
        // The live reading rewrites most fields with the same text at every frame.
        if (CurrentText(c) == t) return 0;
        SetShownText(panel, control, c, t);
        if (c->textPending) return 0;  // painted when its turn comes, not now
    } else if (auto *box = qobject_cast<QPlainTextEdit *>(w)) {
        // The text goes in as a single entry: "a\nb" is stored unchanged and read back later as
        // two lines. An empty text leaves the box with no lines, not with one empty line.
        SetTextBoxLines(box, t.isEmpty() ? QStringList{} : QStringList{t});
    } else {
        return kUiWrongKind;
    }
    Drawn(w);
    return 0;
}

// Sets a control by its kind. A toggle or indicator takes any number but 0 as on; a text box or
// another kind without a number is refused.
int SetCtrlVal(int panel, int control, int number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    QWidget *w = c->widget;
    switch (c->kind) {
    case CtrlKind::Toggle: {
        const QSignalBlocker quiet(w);  // the program's own setting is no operator's choice
        static_cast<QAbstractButton *>(w)->setChecked(number != 0);
        break;
    }
    case CtrlKind::Indicator:
        ShowIndicator(w, number != 0);
        break;
    case CtrlKind::Ring: {
        auto *combo = static_cast<QComboBox *>(w);
        // A ring is set by the value its items carry, not by position. If no item carries the
        // number, the selection stays as it was and the call fails.
        const int index = combo->findData(number);
        if (index < 0) return kUiFailed;
        combo->setCurrentIndex(index);
        break;
    }
    case CtrlKind::Progress:
        // The double overload clamps the value and keeps it in c->progress, so whole numbers must
        // go the same way for both readings to agree.
        return SetCtrlVal(panel, control, static_cast<double>(number));
    case CtrlKind::Numeric:
        static_cast<QLineEdit *>(w)->setText(QString::number(number));
        break;
    default:
        return kUiWrongKind;
    }
    Drawn(w);
    return 0;
}

// Only a numeric field needs its own path here: sent through int, 4000000000 would show as
// -294967296.
int SetCtrlVal(int panel, int control, unsigned number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (c->kind != CtrlKind::Numeric) return SetCtrlVal(panel, control, static_cast<int>(number));
    static_cast<QLineEdit *>(c->widget)->setText(QString::number(number));
    Drawn(c->widget);
    return 0;
}

int SetCtrlVal(int panel, int control, double number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (c->kind == CtrlKind::Progress) {
        // The bar ignores values outside its range, so they are brought to its ends.
        auto *bar = static_cast<QProgressBar *>(c->widget);
        // NaN and infinity are refused first, because clamping lets NaN through and its conversion
        // to int is undefined.
        if (!std::isfinite(number)) return kUiFailed;
        // The fraction is kept beside the bar, which holds whole steps only. On a bar from 0 to
        // 100, 99.6 is stored as 99.6 and drawn as 99; 130 is stored and drawn as 100.
        c->progress = std::clamp(number, static_cast<double>(bar->minimum()), static_cast<double>(bar->maximum()));
        bar->setValue(static_cast<int>(std::floor(c->progress)));
        Drawn(bar);
        return 0;
    }
    if (c->kind == CtrlKind::Numeric) {
        // QString::number writes six significant digits by default, so 3.14159265 is shown, and
        // later read back, as 3.14159.
        static_cast<QLineEdit *>(c->widget)->setText(QString::number(number));
        Drawn(c->widget);
        return 0;
    }
    // The other kinds take the nearest whole number, halves away from zero: 0.4 switches a toggle
    // off, 0.5 switches it on.
    return SetCtrlVal(panel, control, static_cast<int>(std::lround(number)));
}

// Reads through the unsigned overload and casts back, which restores the sign: a field showing -5
// gives 4294967291 there and -5 here. On failure the caller's number becomes 0.
int GetCtrlVal(int panel, int control, int *number)
{
    unsigned u = 0;
    const int r = GetCtrlVal(panel, control, &u);
    *number = static_cast<int>(u);
    return r;
}

// The reading that the int overload, and the double one for most kinds, rely on. On failure it
// leaves the caller's number untouched.
int GetCtrlVal(int panel, int control, unsigned *number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    QWidget *w = c->widget;
    switch (c->kind) {
    case CtrlKind::Toggle:
        *number = static_cast<QAbstractButton *>(w)->isChecked() ? 1 : 0;
        return 0;
    case CtrlKind::Indicator:
        *number = w->property("indicatorOn").toBool() ? 1 : 0;
        return 0;
    // Gives the value carried by the selected item, the same one the int setter searches for. With
    // nothing selected it gives 0.
    case CtrlKind::Ring:
        *number = static_cast<unsigned>(static_cast<QComboBox *>(w)->currentData().toInt());
        return 0;
    // The whole step the bar shows; the double overload gives the value with its fraction.
    case CtrlKind::Progress:
        *number = static_cast<unsigned>(static_cast<QProgressBar *>(w)->value());
        return 0;
    // Reading stops at the first character that is no digit, so "12.7" gives 12 and an empty field
    // gives 0.
    case CtrlKind::Numeric: {
        // Read as a C integer: a minus sign wraps, as an unsigned field does.
        const QByteArray text = static_cast<QLineEdit *>(w)->text().toLatin1();
        *number = static_cast<unsigned>(std::strtoll(text.constData(), nullptr, 10));
        return 0;
    }
    default:
        return kUiWrongKind;
    }
}

int GetCtrlVal(int panel, int control, double *number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    // Here the whole text must be a number: "12.7" gives 12.7, while "12 V" gives 0.
    if (c->kind == CtrlKind::Numeric) {
        *number = static_cast<QLineEdit *>(c->widget)->text().toDouble();
        return 0;
    }
    if (c->kind == CtrlKind::Progress) {
        *number = c->progress;
        return 0;
    }
    int n = 0;
    const int r = GetCtrlVal(panel, control, &n);
    *number = n;
    return r;
}

namespace {

// Shared body of the two text readers, which differ only in the encoding of the bytes they copy
// out.
int ControlText(int panel, int control, char *text, size_t size, bool utf8)
{
    // Without room for the terminator nothing may be written. Past this point the buffer holds a
    // terminated string whatever the result, empty if the control is missing or of the wrong kind.
    if (size == 0) return kUiTooSmall;
    text[0] = '\0';
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    QString t;
    if (qobject_cast<QLabel *>(c->widget) || qobject_cast<QLineEdit *>(c->widget))
        t = CurrentText(c);
    else if (auto *box = qobject_cast<QPlainTextEdit *>(c->widget))
        t = box->toPlainText();
    else
        return kUiWrongKind;
    const QByteArray bytes = utf8 ? t.toUtf8() : t.toLatin1();
    // One byte is kept for the terminator. "ready" read into 4 bytes gives "rea" and kUiTooSmall,
    // so the caller gets the start of the text along with the error.
    const size_t n = std::min(static_cast<size_t>(bytes.size()), size - 1);
    std::memcpy(text, bytes.constData(), n);
    text[n] = '\0';
    return n == static_cast<size_t>(bytes.size()) ? 0 : kUiTooSmall;
}

}  // namespace

int GetCtrlText(int panel, int control, char *text, size_t size)
{
    return ControlText(panel, control, text, size, false);
}

int GetCtrlTextUtf8(int panel, int control, char *text, size_t size)
{
    return ControlText(panel, control, text, size, true);
}

int SetCtrlAttribute(int panel, int control, int attribute, int number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    switch (attribute) {
    case ATTR_DIMMED:
        // Dimmed is the reverse of enabled, hence the test for 0.
        c->widget->setEnabled(number == 0);
        return 0;
    case ATTR_VISIBLE:
        if (c->kind == CtrlKind::Timer) return kUiWrongKind;
        c->widget->setVisible(number != 0);
        return 0;
    case ATTR_TEXT_COLOR:
        // Setting the same colour again costs no palette change and no repaint.
        if (c->color != number) {
            c->color = number;
            QPalette palette = c->widget->palette();
            // The number is read as 0xRRGGBB; the mask drops anything above those 24 bits.
            const QColor color(QRgb(static_cast<unsigned>(number) & 0xFFFFFFu));
            // Labels draw with the WindowText role and edit fields with Text, so both are set to
            // serve either kind.
            palette.setColor(QPalette::WindowText, color);
            palette.setColor(QPalette::Text, color);
            c->widget->setPalette(palette);
            Drawn(c->widget);
        }
        return 0;
    case ATTR_ENABLED:
        if (!c->timer) return kUiWrongKind;
        // Enabling a timer that already runs starts its interval afresh.
        if (number)
            c->timer->start();
        else
            c->timer->stop();
        return 0;
    case ATTR_INTERVAL:
        return SetCtrlAttribute(panel, control, attribute, static_cast<double>(number));
    default:
        return kUiFailed;
    }
}

// Takes the interval in seconds. Any other attribute goes to the int overload with its fraction
// cut off, and that overload sends only ATTR_INTERVAL back here, so the two never call each other
// in a circle.
int SetCtrlAttribute(int panel, int control, int attribute, double number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (attribute != ATTR_INTERVAL) return SetCtrlAttribute(panel, control, attribute, static_cast<int>(number));
    if (!c->timer) return kUiWrongKind;
    // Written as a negation so that NaN is refused too. The upper limit of 2e6 seconds is
    // 2000000000 ms, which still fits the timer's int.
    if (!(number > 0) || number > 2e6) return kUiFailed;
    const bool running = c->timer->isActive();
    c->timer->setInterval(static_cast<int>(std::lround(number * 1000)));
    // A running timer waits one full new interval from now; a stopped one only takes the new
    // length and stays stopped.
    if (running) c->timer->start();
    return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *text)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (attribute == ATTR_SPOKEN_STATE) {
        if (!qobject_cast<QLabel *>(c->widget)) return kUiWrongKind;
        const QString state = QString::fromLatin1(text);
        // An unchanged state returns here, so Announce is called only when the state differs.
        if (c->widget->property("spokenState").toString() == state) return 0;  // set at every frame
        c->widget->setProperty("spokenState", state);
        Announce(c->widget);
        return 0;
    }
    if (attribute == ATTR_TOOLTIP_TEXT) {
        c->widget->setToolTip(QString::fromLatin1(text));
        return 0;
    }
    if (attribute != ATTR_LABEL_TEXT) return kUiFailed;
    const QString t = QString::fromLatin1(text);
    // QProgressBar replaces %p with the percentage, so the label "Loading" shows as "Loading
    // 42%".
    if (auto *bar = qobject_cast<QProgressBar *>(c->widget))
        bar->setFormat(t + "  %p%");
    else if (auto *button = qobject_cast<QAbstractButton *>(c->widget))
        button->setText(t);
    else
        return kUiWrongKind;
    Drawn(c->widget);
    return 0;
}

int GetCtrlAttribute(int panel, int control, int attribute, int *number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    switch (attribute) {
    case ATTR_DIMMED:
        *number = c->widget->isEnabled() ? 0 : 1;
        return 0;
    // isHidden tells whether the control itself was hidden, so one on a panel not yet displayed
    // still counts as visible.
    case ATTR_VISIBLE:
        *number = c->widget->isHidden() ? 0 : 1;
        return 0;
    case ATTR_TEXT_COLOR:
        *number = static_cast<int>(c->widget->palette().color(QPalette::WindowText).rgb() & 0xFFFFFFu);
        return 0;
    case ATTR_ENABLED:
        if (!c->timer) return kUiWrongKind;
        *number = c->timer->isActive() ? 1 : 0;
        return 0;
    // Rounded to whole seconds: 1500 ms gives 2 and 250 ms gives 0. The double overload returns
    // the fraction.
    case ATTR_INTERVAL:
        if (!c->timer) return kUiWrongKind;
        *number = static_cast<int>(std::lround(c->timer->interval() / 1000.0));
        return 0;
    default:
        return kUiFailed;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, double *number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (attribute != ATTR_INTERVAL) {
        int n = 0;
        const int r = GetCtrlAttribute(panel, control, attribute, &n);
        *number = n;
        return r;
    }
    if (!c->timer) return kUiWrongKind;
    *number = c->timer->interval() / 1000.0;
    return 0;
}

int ResetTextBox(int panel, int control, const char *text)
{
    Control *c = FindControl(panel, control);
    // One test covers both failures; the null check comes first so that the kind is read only from
    // a control that was found.
    if (!c || c->kind != CtrlKind::TextBox) return c ? kUiWrongKind : kUiBadHandle;
    const QString t = QString::fromLatin1(text);
    // An empty text means no lines at all, though splitting it would give one empty line.
    SetTextBoxLines(static_cast<QPlainTextEdit *>(c->widget), t.isEmpty() ? QStringList{} : t.split('\n'));
    Drawn(c->widget);
    return 0;
}

// Rebuilds the whole text from its lines. The mark matters here: after an empty line is inserted
// into an empty box, adding "a" gives two lines, the empty one and "a".
int InsertTextBoxLine(int panel, int control, int index, const char *text)
{
    Control *c = FindControl(panel, control);
    if (!c || c->kind != CtrlKind::TextBox) return c ? kUiWrongKind : kUiBadHandle;
    auto *box = static_cast<QPlainTextEdit *>(c->widget);
    QStringList lines = TextBoxLines(box);
    const QString line = QString::fromLatin1(text);
    // An index outside the present lines, such as -1 or the line count itself, appends at the end
    // and is no error.
    if (index < 0 || index >= lines.size())
        lines.append(line);
    else
        lines.insert(index, line);
    SetTextBoxLines(box, lines);
    Drawn(box);
    return 0;
}
