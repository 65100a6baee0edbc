// The virtual bus the program brings along, so that a first start reads a
// meter without hardware: with no settings file yet it starts mbus-sim with the
// sample meters and maps COM2 (the port of every default COM set) to it, set 2
// active; while the settings still map a port to its link, later starts bring
// it up again. The bus ends with this object.
#pragma once

#include <QProcess>
#include <QString>

class VirtualBus {
  public:
    struct Paths {
        QString sim;       // the mbus-sim executable
        QString meterFile; // the meters it plays
        QString settingsFile;
        QString link; // where mbus-sim keeps a link to its device
    };
    // The installed layout (bin/ and share/quarn/ under one prefix) first,
    // then the build tree the program was built in.
    static Paths Locate(const QString& programDir);

    enum class Outcome { NotWanted, Started, Failed };

    explicit VirtualBus(Paths paths);
    ~VirtualBus();
    VirtualBus(const VirtualBus&) = delete;
    VirtualBus& operator=(const VirtualBus&) = delete;

    // Failed leaves the settings file as it was, so the program starts on its
    // defaults; error says why.
    Outcome StartIfWanted(QString* error = nullptr);
    bool Running() const { return process_.state() != QProcess::NotRunning; }

  private:
    bool Start(QString* error);

    Paths paths_;
    QProcess process_;
};
