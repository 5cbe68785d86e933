#pragma once

// Database menu commands on the tables of a server ([PATHS] SERVER) that
// ask the user something first: the same boxes and texts as the commands
// on the files, the server's tables changed instead.

#include <string>

#include "ports/EventPump.h"
#include "ports/MainView.h"
#include "ports/Prompter.h"

namespace quarvel {

// Add To Que: the address typed goes into the server's que and track
// table in one piece of work, unless either holds it already ("URL already
// in the Que or Track File."); the Left label and the status bar then show
// the server's counts. Cancel, or an address no longer than "http://",
// changes nothing. A failure of the server shows its words in the error
// box, and the address is not added.
void AddToServerQue(const std::string& conninfo, Prompter& prompter, MainView& view,
                    EventPump& pump);

}  // namespace quarvel
