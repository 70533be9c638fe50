#pragma once
// The application object: prepares the process, holds the instance marker for
// the life of the process and runs the main window.
class CVellumarkApp {
public:
    CVellumarkApp();
    ~CVellumarkApp();

    // Runs the program; returns the process exit status.
    int Run(int argc, char** argv);

    // Loads Qt's own Chinese texts (file dialogs, message box buttons) so that
    // every dialog speaks the program's language; false when the translation
    // is not installed and Qt's texts stay English.
    static bool InstallQtTranslation();

    // The name another program can probe to learn that Vellumark runs.
    static const char* InstanceName() { return "VELLUMARK_2015"; }

    // Ends the window that holds the program modal, if any, as a cancel would;
    // true when there was one. A close signal waits for the modal windows to
    // go before the main window closes.
    static bool CancelModalWindow();

private:
    void CreateInstanceMarker();
};
