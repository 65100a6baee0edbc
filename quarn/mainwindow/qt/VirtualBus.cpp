#include "mainwindow/qt/VirtualBus.h"

#include "config/qt/SettingsPath.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <csignal>
#include <sys/prctl.h>

namespace {

QString FirstExisting(std::initializer_list<QString> candidates) {
    for (const QString& c : candidates)
        if (QFileInfo(c).isFile()) return c;
    return *candidates.begin();
}

} // namespace

VirtualBus::Paths VirtualBus::Locate(const QString& programDir) {
    Paths p;
    p.sim = FirstExisting({programDir + QStringLiteral("/mbus-sim"),
                           programDir + QStringLiteral("/../tools/mbus-sim/mbus-sim")});
    p.meterFile = FirstExisting({programDir + QStringLiteral("/../share/quarn/meters/default.ini"),
                                 QStringLiteral(QP_SOURCE_METERS_DIR "/default.ini")});
    p.settingsFile = QString::fromStdString(quarn::DefaultSettingsPath());
    p.link = QString::fromStdString(quarn::ProgramDataDirectory()) + QStringLiteral("/ttyMBUS-sim");
    return p;
}

VirtualBus::VirtualBus(Paths paths) : paths_(std::move(paths)) {}

VirtualBus::~VirtualBus() {
    if (!Running()) return;
    // SIGTERM lets mbus-sim remove its link.
    process_.terminate();
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}

VirtualBus::Outcome VirtualBus::StartIfWanted(QString* error) {
    QFile settings(paths_.settingsFile);
    const QFileInfo info(paths_.settingsFile);
    if (info.exists()) {
        if (!info.isFile() || !settings.open(QIODevice::ReadOnly)) return Outcome::NotWanted;
        if (!settings.readAll().contains(paths_.link.toUtf8())) return Outcome::NotWanted;
        return Start(error) ? Outcome::Started : Outcome::Failed;
    }
    if (!Start(error)) return Outcome::Failed;
    QSaveFile out(paths_.settingsFile);
    const QByteArray text =
        "[QuarCOMSetting]\nWhichSetting=2\n[SerialPorts]\nCOM2=" + paths_.link.toUtf8() + "\n";
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        if (error) *error = paths_.settingsFile + QStringLiteral(": ") + out.errorString();
        return Outcome::Failed;
    }
    // As the program keeps it: the file may come to hold key material.
    QFile::setPermissions(paths_.settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return Outcome::Started;
}

bool VirtualBus::Start(QString* error) {
    process_.setProgram(paths_.sim);
    process_.setArguments({QStringLiteral("--link"), paths_.link, paths_.meterFile});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A program that dies without its destructor must not leave the bus behind.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start();
    if (!process_.waitForStarted(3000)) {
        if (error) *error = paths_.sim + QStringLiteral(": ") + process_.errorString();
        return false;
    }
    // mbus-sim prints its device once the device and the link are ready; a
    // link left behind by a killed run must not pass for the new one.
    const QDeadlineTimer deadline(5000);
    while (!process_.canReadLine() && process_.state() == QProcess::Running &&
           !deadline.hasExpired())
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    if (process_.canReadLine()) {
        const QString device = QString::fromLocal8Bit(process_.readLine()).trimmed();
        if (QFileInfo(paths_.link).symLinkTarget() == device) {
            // Nothing more is wanted from its output, but a full pipe would stall it.
            QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                             [this] { process_.readAllStandardOutput(); });
            return true;
        }
    }
    if (error)
        *error = paths_.sim + QStringLiteral(" did not start the virtual bus on ") + paths_.link;
    process_.kill();
    process_.waitForFinished(1000);
    return false;
}
