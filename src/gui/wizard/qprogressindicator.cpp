/*
 * Draws a busy spinner driven by a QObject timer. Each timer event advances the angle and requests
 * a repaint, and the paint event draws the bars afresh from that angle. The timer id doubles as
 * the running flag, with -1 for stopped, so starting, stopping and changing the delay must keep it
 * in step with the real timer.
 */
#include "wizard/qprogressindicator.h"

#include <QPainter>

#include <cmath>

namespace {
// Halves away from zero, as the bar geometry is defined.
int roundAway(double value)
{
    return static_cast<int>(std::lround(value));
}
} // namespace

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QProgressIndicator::~QProgressIndicator() = default;

void QProgressIndicator::startAnimation()
{
    _angle = 0;
    // A second start only rewinds the angle; another startTimer would lose the first timer's id
    // and leave it firing.
    if (_timerId == -1)
        _timerId = startTimer(_delay, Qt::CoarseTimer);
}

void QProgressIndicator::stopAnimation()
{
    if (_timerId != -1)
        killTimer(_timerId);
    _timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    // The interval is fixed when a timer starts, so a running one is replaced.
    const bool running = _timerId != -1;
    if (running)
        killTimer(_timerId);
    _delay = delay;
    _timerId = running ? startTimer(_delay, Qt::CoarseTimer) : -1;
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

QSize QProgressIndicator::sizeHint() const
{
    return { 20, 20 };
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::timerEvent(QTimerEvent * /*event*/)
{
    _angle = (_angle + 30) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent * /*event*/)
{
    if (!_displayedWhenStopped && !isAnimated())
        return;

    const int side = qMin(width(), height());
    const int outerRadius = roundAway((side - 1) * 0.5);
    // With a side of 20 the radii are 10 and 4, giving bars 6 long and 2 wide.
    const int innerRadius = roundAway((side - 1) * 0.5 * 0.38);
    const int capsuleHeight = outerRadius - innerRadius;
    const int capsuleWidth = side > 32 ? roundAway(capsuleHeight * 0.23) : roundAway(capsuleHeight * 0.35);
    const int capsuleRadius = capsuleWidth / 2;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        QColor color = _color;
        // Opacity falls from 1 for the leading bar to 1/12 for the last.
        color.setAlphaF(1.0f - (static_cast<float>(i) / 12.0f));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.save();
        p.translate(rect().center());
        p.rotate(_angle - i * 30.0);
        p.drawRoundedRect(roundAway(-capsuleWidth * 0.5), -outerRadius, capsuleWidth, capsuleHeight, capsuleRadius,
            capsuleRadius);
        p.restore();
    }
}
