#pragma once
// The output setup sheet installed on a controller without a window, over a 4 x 3 mosaic of
// coloured tiles (OutputTestSupport.h), for the sheet's offscreen tests.
#include <QApplication>
#include <memory>

#include "app/ControllerTestSupport.h"
#include "app/OutputSetupSheet.h"
#include "app/QtTestSupport.h"
#include "output/OutputTestSupport.h"

namespace tltest {

class OutputSheetTestBase : public ControllerTestBase {
protected:
    void SetUp() override {
        ensureApplication();
        ControllerTestBase::SetUp();
        EXPECT_FALSE(enabled(tl::TLCommand::showOutputSetupPanel));  // no sheet yet
        sheet.reset(installOutputSetupSheet(*controller, matrix, *settings, nullptr));
        makeColouredMosaic(matrix, 4, 3);
        dispatcher.drain();
    }
    void TearDown() override {
        matrix.setStopRendering(true);
        matrix.waitForWorker();
        sheet.reset();
        ControllerTestBase::TearDown();
    }
    // Lets the writer end and its notifications reach the sheet.
    void finishExport() {
        matrix.waitForWorker();
        dispatcher.drain();
        QApplication::processEvents();
    }
    std::unique_ptr<OutputSetupSheet> sheet;
};

} // namespace tltest
