#pragma once
// Tilvane-Video as one object: the matrix, the controller, the main window and the desktop
// services, started in the order the program needs. main() makes one and runs the event loop;
// the integration test makes one the same way.
#include <memory>
#include <string>
#include <vector>

class QApplication;
class SourceSetupSheet;
class OutputSetupSheet;
class NewLibrarySheet;
class BatchSheet;
class ManualTilesPanel;
class OneTileEditorSheet;
class PreferencesSheet;

namespace tl {

class TLMatrix;
class TLController;
class TLMainWindow;
class TLRenderingSequenceController;
class TLStatistic;
class UserDefaults;

class TLApplication {
public:
    // The desktop services are installed on app; settings are the program's own store.
    TLApplication(QApplication& app, UserDefaults& settings);
    ~TLApplication();

    // Sets up the interface, shows the window, opens the files handed over (tlvproj, tlvlib;
    // others are refused with a log line) and, when none was given, makes the start-up choice.
    void start(const std::vector<std::string>& files);

    TLMatrix& matrix() { return *matrix_; }
    TLController& controller() { return *controller_; }
    TLMainWindow& window() { return *window_; }
    SourceSetupSheet& sourceSetupSheet() { return *sourceSetupSheet_; }
    OutputSetupSheet& outputSetupSheet() { return *outputSetupSheet_; }
    NewLibrarySheet& newLibrarySheet() { return *newLibrarySheet_; }
    TLStatistic& statisticSheet() { return *statisticSheet_; }
    TLRenderingSequenceController& sequencePanel() { return *sequencePanel_; }
    BatchSheet& batchSheet() { return *batchSheet_; }
    ManualTilesPanel& manualTilesPanel() { return *manualTilesPanel_; }
    OneTileEditorSheet& oneTileEditorSheet() { return *oneTileEditorSheet_; }
    PreferencesSheet& preferencesSheet() { return *preferencesSheet_; }

private:
    std::unique_ptr<TLMatrix> matrix_;
    std::unique_ptr<TLController> controller_;
    std::unique_ptr<TLMainWindow> window_;
    SourceSetupSheet* sourceSetupSheet_ = nullptr;  // a child of the window
    OutputSetupSheet* outputSetupSheet_ = nullptr;  // a child of the window
    NewLibrarySheet* newLibrarySheet_ = nullptr;    // a child of the window
    TLStatistic* statisticSheet_ = nullptr;         // a child of the window
    TLRenderingSequenceController* sequencePanel_ = nullptr;  // a tool window of the window
    BatchSheet* batchSheet_ = nullptr;              // a child of the window
    ManualTilesPanel* manualTilesPanel_ = nullptr;  // a tool window of the main window
    OneTileEditorSheet* oneTileEditorSheet_ = nullptr;
    PreferencesSheet* preferencesSheet_ = nullptr;
};

// The program: parses the command line, starts the application and runs the event loop.
int runTilvaneVideo(int argc, char** argv);

} // namespace tl
