// Entry of the media transport client: start, stop and version.
#ifndef SFUCLIENT_SFUCLIENT_H_
#define SFUCLIENT_SFUCLIENT_H_

#include <string>

namespace sfuclient {

// Initialises the media engine's SSL layer and seeds its non-secret random generator.
void Initialize();
// Releases what Initialize set up.
void Cleanup();
// "3.0.8".
std::string Version();

}  // namespace sfuclient

#endif  // SFUCLIENT_SFUCLIENT_H_
