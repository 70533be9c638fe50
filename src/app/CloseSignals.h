#pragma once
#include <QObject>

#include <memory>

class QSocketNotifier;

// The signals that ask the program to close: a scheduler's time limit
// (SIGTERM), Ctrl+C (SIGINT), a closed terminal (SIGHUP). The first one is
// handed to the event loop (Requested); a second one while that close runs ends
// the process at once with 128 + its number, and its merge programs with it.
// A signal that whoever started the program ignored stays ignored.
class CloseSignals : public QObject {
    Q_OBJECT
public:
    explicit CloseSignals(QObject* parent = nullptr);
    ~CloseSignals() override;

    // The first close signal received, 0 when none.
    static int First();
    // The exit status a close signal asks for, else `status`.
    static int ExitStatus(int status);

signals:
    void Requested();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
