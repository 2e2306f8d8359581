/*
 * Lets the user tick the local version, the server version or both, and turns the ticks into one
 * solution for the solver. File names set from outside go straight to the solver, whose change
 * signals bring them back here to refill both groups, so the solver holds the paths the dialog
 * works with. Ticks update the OK button's state and text. Accepting closes the dialog only if the
 * solver reports success.
 */
#include "tray/conflictdialog.h"

#include "tray/conflictsolver.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace TWC {

// The solver is created as a child of the dialog, which therefore owns it and is also the parent
// of its message boxes.
ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _solver(new ConflictSolver(this))
    , _conflictMessage(new QLabel(this))
    , _localVersionRadio(new QCheckBox(tr("Local version"), this))
    , _remoteVersionRadio(new QCheckBox(tr("Server version"), this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TWC__ConflictDialog"));
    setWindowTitle(tr("Sync Conflict"));
    resize(504, 407);

    _conflictMessage->setObjectName(QStringLiteral("conflictMessage"));
    _conflictMessage->setTextFormat(Qt::PlainText);
    QFont bigger = _conflictMessage->font();
    bigger.setPointSizeF(bigger.pointSizeF() * 1.5);
    _conflictMessage->setFont(bigger);
    // The unfilled pattern stands here until setBaseFilename puts a name into it.
    _conflictMessage->setText(tr("Conflicting versions of %1."));
    auto *label = new QLabel(
        tr("Which version of the file do you want to keep?<br/>If you select both versions, the local file will have a number added to its name."),
        this);
    label->setObjectName(QStringLiteral("label"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);

    auto *groups = new QHBoxLayout;
    groups->setSpacing(16);
    // The group is passed by reference since its click handlers hold its address. The link texts
    // given below are placeholders that updateGroups replaces.
    const auto addGroup = [this, groups](QCheckBox *box, ConflictFileGroup &group, const QString &prefix,
                              const QString &linkPlaceholder) {
        auto *column = new QVBoxLayout;
        column->addWidget(box);
        group.build(this, column, prefix, linkPlaceholder);
        groups->addLayout(column);
    };
    _localVersionRadio->setObjectName(QStringLiteral("localVersionRadio"));
    _remoteVersionRadio->setObjectName(QStringLiteral("remoteVersionRadio"));
    addGroup(_localVersionRadio, _local, QStringLiteral("localVersion"), tr("<a href=\"%1\">Open local version</a>"));
    addGroup(_remoteVersionRadio, _remote, QStringLiteral("remoteVersion"), tr("<a href=\"%1\">Open server version</a>"));

    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(_conflictMessage);
    layout->addWidget(label);
    layout->addLayout(groups);
    layout->addStretch();
    layout->addWidget(_buttonBox);

    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Keep selected version"));
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Despite their names these are check boxes, not exclusive radio buttons: ticking both is a
    // valid choice and means keeping both versions.
    connect(_localVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    connect(_remoteVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonState);
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::updateGroups);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::updateGroups);
}

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename)
        return;
    _baseFilename = baseFilename;
    _conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

// Does not touch the widgets itself. The solver emits its signal only when the name really
// changes, and updateGroups then does the redraw.
void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

// With neither box ticked there is no solution to carry out, so the call does nothing. Local alone
// keeps the local version, remote alone the server version, and both ticks keep both.
void ConflictDialog::accept()
{
    const bool local = _localVersionRadio->isChecked();
    const bool remote = _remoteVersionRadio->isChecked();
    if (!local && !remote)
        return;
    const auto solution = local && remote ? ConflictSolver::KeepBothVersions
        : local                           ? ConflictSolver::KeepLocalVersion
                                          : ConflictSolver::KeepRemoteVersion;
    // A refused, cancelled or failed solution returns false, and the dialog stays open with its
    // ticks so the user can choose again.
    if (_solver->solve(solution))
        QDialog::accept();
}

// Keeps the OK button in step with the ticks, so its text names what accept() will do.
void ConflictDialog::updateButtonState()
{
    const bool local = _localVersionRadio->isChecked();
    const bool remote = _remoteVersionRadio->isChecked();
    QPushButton *ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(local || remote);
    ok->setText(local && remote ? tr("Keep both versions")
            : local             ? tr("Keep local version")
            : remote            ? tr("Keep server version")
                                : tr("Keep selected version"));
}

// Refills both sides when either name changes, because the bold mark depends on comparing the two
// files.
void ConflictDialog::updateGroups()
{
    _local.fill(_solver->localVersionFilename(), tr("Open local version"), QMimeDatabase::MatchDefault);
    _remote.fill(_solver->remoteVersionFilename(), tr("Open server version"), QMimeDatabase::MatchDefault);
    const QDateTime localTime = QFileInfo(_solver->localVersionFilename()).lastModified();
    const QDateTime remoteTime = QFileInfo(_solver->remoteVersionFilename()).lastModified();
    const auto weigh = [](QLabel *label, bool bold) {
        QFont font = label->font();
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        label->setFont(font);
    };
    // The later modification time is set in bold: with local at 10:05 and server at 10:00 only the
    // local time is bold. Equal times leave both normal. Each call sets both weights, so an
    // earlier mark does not linger.
    weigh(_local.mtime, localTime > remoteTime);
    weigh(_remote.mtime, remoteTime > localTime);
}

} // namespace TWC
