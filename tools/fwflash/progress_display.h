// The update's progress on stderr, fed by the plug-in's progress records and its block
// counter: blocks done of the total and the region being written.
// Redrawn in place on a terminal, one plain line per region otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "update_summary.h"

namespace tools {

class ProgressDisplay {
  public:
    // `blockCount` reads the plug-in's counter; `total` is what the validation left in it.
    // Every record also goes to `tally`.
    ProgressDisplay(const uint32_t* blockCount, uint32_t total, bool quiet, UpdateTally& tally);

    // Installs this display as the receiver of the plug-in's callback; the value to pass.
    uintptr_t CallbackValue();
    // Ends the progress line; the receiver is uninstalled.
    void Finish();

  private:
    static void Receive(const uint8_t* record);
    void OnRecord(const uint8_t* record);
    void Draw(bool force);

    const uint32_t* blockCount_;
    uint32_t total_;
    bool quiet_;
    bool terminal_;
    UpdateTally& tally_;
    std::string region_;
    std::string drawnRegion_;
    uint64_t reports_ = 0;
};

}  // namespace tools
