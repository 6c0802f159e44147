// Kept sizes of the labels whose texts change fast, so that a new text costs a paint and no
// layout of the whole window.
#pragma once

#include <QHash>
#include <QObject>
#include <QSize>
#include <QWidget>
#include <utility>

class QLabel;
class QString;

namespace rt {

// A label whose text changes faster than it is drawn keeps the size the layout gave it, and
// grows when a text needs more room: a new text that fits is then painted without laying the
// whole window out again, which costs more than the paint. Resizing the window lets go of
// the kept sizes, so that the layout places those labels afresh.
class KeptSizes : public QObject {
public:
    explicit KeptSizes(QWidget *window) : QObject(window) { window->installEventFilter(this); }

    bool Keeps(QLabel *label) const { return kept_.contains(label); }

    // Gives label the size it has, widened when text needs more room.
    void Keep(QLabel *label, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHash<QLabel *, std::pair<QSize, QSize>> kept_;
};

}  // namespace rt
