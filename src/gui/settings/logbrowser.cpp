#include "settings/logbrowser.h"

#include "configfile.h"
#include "guiutility.h"
#include "logger.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace TWC {

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto *mainLayout = new QVBoxLayout(this);

    const QString logDir = Logger::instance()->temporaryFolderLogDirPath();
    auto *label = new QLabel(tr("The client can write debug logs to a temporary folder. "
                                "These logs are very helpful for diagnosing problems.\n"
                                "Since log files can get large, the client will start a new one for each sync "
                                "run and compress older ones. It will also delete log files after a couple "
                                "of hours to avoid consuming too much disk space.\n"
                                "If enabled, logs will be written to %1")
                                 .arg(logDir),
        this);
    label->setObjectName(QStringLiteral("logDirLabel"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    mainLayout->addWidget(label);

    auto *enableLoggingButton = new QCheckBox(tr("Enable logging to temporary folder"), this);
    enableLoggingButton->setObjectName(QStringLiteral("enableLoggingButton"));
    enableLoggingButton->setChecked(ConfigFile().automaticLogDir());
    connect(enableLoggingButton, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    mainLayout->addWidget(enableLoggingButton);

    auto *persistLabel = new QLabel(tr("This setting persists across client restarts.\n"
                                       "Note that using any logging command line options will override this setting."),
        this);
    persistLabel->setWordWrap(true);
    persistLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    mainLayout->addWidget(persistLabel);

    auto *openFolderButton = new QPushButton(tr("Open folder"), this);
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolderButton, &QPushButton::clicked, this, [] {
        const QString path = Logger::instance()->temporaryFolderLogDirPath();
        // Made private (0700) with its parent, as the logger makes them; failures stay silent.
        for (const QString &dir : {Logger::privateFolderPath(), path}) {
            if (QDir().mkpath(dir))
                QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        Utility::openLocalPath(path);
    });
    mainLayout->addWidget(openFolderButton);
    mainLayout->addStretch();

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);
    mainLayout->addWidget(buttonBox);

    setModal(false);

    auto *showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(QStringLiteral("F12")));
    connect(showLogWindow, &QAction::triggered, this, &QWidget::close);
    addAction(showLogWindow);

    ConfigFile().restoreGeometry(this);
}

void LogBrowser::togglePermanentLogging(bool enabled)
{
    ConfigFile().setAutomaticLogDir(enabled);
    Logger *logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        return;
    }
    if (!logger->isLoggingToFile()) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(QStringLiteral("quillmere.log"), Logger::LogType::Log);
    }
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

} // namespace TWC
