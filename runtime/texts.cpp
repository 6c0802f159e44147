// The texts of labels and fields on screen: set at a readable rate while they change fast,
// read back at once as set, and announced to assistive technology with their state.
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <vector>

#include "runtime/keptsizes.h"
#include "runtime/layer.h"

using rt::Announce;
using rt::Control;
using rt::ControlRef;
using rt::FindControl;
using rt::KeptSizes;
using rt::layer;

namespace {

// Texts of visible controls reach the screen at most every kTextPeriod, the newest one
// at most kTextPeriod late: a reading that changes 50 times a second is drawn 20 times.
constexpr std::chrono::milliseconds kTextPeriod{50};

// Shows a text in a label or field; keepSize: the label's text changes faster than it is drawn.
void ShowText(QWidget *w, const QString &text, bool keepSize = false)
{
    if (auto *label = qobject_cast<QLabel *>(w)) {
        QWidget *window = label->window();
        auto *sizes = static_cast<KeptSizes *>(window->property("keptSizes").value<QObject *>());
        if (keepSize && !sizes && label->isVisible()) {
            sizes = new KeptSizes(window);
            window->setProperty("keptSizes", QVariant::fromValue<QObject *>(sizes));
        }
        if (sizes && ((keepSize && label->isVisible()) || sizes->Keeps(label))) sizes->Keep(label, text);
        // The program's texts are plain: a label that guessed at rich text would lay out a
        // text document at every new text.
        if (label->textFormat() != Qt::PlainText) label->setTextFormat(Qt::PlainText);
        label->setText(text);
        Announce(label);
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        edit->setText(text);
    }
}

void ShowPendingTexts()
{
    std::vector<ControlRef> now;
    now.swap(layer.pendingTexts);
    for (const ControlRef &ref : now) {
        Control *c = FindControl(ref.panel, ref.control);
        if (!c || !c->textPending) continue;
        c->textPending = false;
        ShowText(c->widget, c->pendingText, true);
    }
    layer.sinceTextShown.start();
}

}  // namespace

namespace rt {

// A label with a spokenName is announced as "name: text", then its state in words: a
// label's own accessible name would hide its text, and a colour says nothing to a listener.
void Announce(QWidget *w)
{
    const QString name = w->property("spokenName").toString();
    auto *label = qobject_cast<QLabel *>(w);
    if (name.isEmpty() || !label) return;
    QString spoken = name + ": " + label->text();
    const QString state = w->property("spokenState").toString();
    if (!state.isEmpty()) spoken += ", " + state;
    if (w->accessibleName() != spoken) w->setAccessibleName(spoken);
}

// Shows text in a field or a hidden label now; a label on screen shows it together with the
// other texts of the same turn of the event loop, and at most once every kTextPeriod, so
// that several new texts cost one paint (a long callback shows it at once when due). Fields
// are shown at once: the program reads them back.
void SetShownText(int panel, int control, Control *c, const QString &text)
{
    const bool due = !layer.sinceTextShown.isValid() || layer.sinceTextShown.elapsed() >= kTextPeriod.count();
    // Outside every callback (the live display) the texts of one turn are set together by
    // their caller; a long callback (a load, a print) shows what it sets as it goes.
    const bool outside = layer.callbackDepth == 0;
    const bool long_callback = layer.callbackDepth > 0 && layer.sinceCallbackStart.elapsed() >= 30;
    if (!qobject_cast<QLabel *>(c->widget) || !c->widget->isVisible() || outside || (due && long_callback)) {
        if (c->textPending) c->textPending = false;
        // The live display's labels change a few times a second: a kept size spares the
        // window a new layout at each text.
        ShowText(c->widget, text, outside);
        if (c->widget->isVisible()) layer.sinceTextShown.start();
        return;
    }
    c->pendingText = text;
    if (!c->textPending) {
        c->textPending = true;
        layer.pendingTexts.push_back({panel, control});
    }
    if (!layer.textTimer) {
        layer.textTimer = new QTimer;
        layer.textTimer->setSingleShot(true);
        QObject::connect(layer.textTimer, &QTimer::timeout, layer.textTimer, [] { ShowPendingTexts(); });
    }
    if (!layer.textTimer->isActive()) {
        const qint64 since = layer.sinceTextShown.isValid() ? layer.sinceTextShown.elapsed() : kTextPeriod.count();
        layer.textTimer->start(static_cast<int>(std::max<qint64>(0, kTextPeriod.count() - since)));
    }
}

void ShowPendingTextsNow()
{
    if (layer.pendingTexts.empty()) return;
    if (layer.textTimer) layer.textTimer->stop();
    ShowPendingTexts();
}

// The text a label or field shows, or will show once its turn comes.
QString CurrentText(const Control *c)
{
    if (c->textPending) return c->pendingText;
    if (auto *label = qobject_cast<QLabel *>(c->widget)) return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(c->widget)) return edit->text();
    return {};
}

}  // namespace rt
