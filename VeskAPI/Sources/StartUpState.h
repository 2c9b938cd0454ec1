#pragma once

namespace VeskAPI {

// Whether the last start-up has reported its outcome. The initialisation senders (and the Global
// start-up's direct failure) record it; the facade reads it to decide whether a second
// sdkInitialize re-runs the start-up (only after a failure). Safe from any thread.
enum class StartUpOutcome { none, running, succeeded, failed };
StartUpOutcome startUpOutcome();
void setStartUpOutcome(StartUpOutcome outcome);

}  // namespace VeskAPI
