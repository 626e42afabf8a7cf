// Bodies of the metadata commands. The dispatcher decodes the arguments, calls these and answers
// their result in its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "metadata/enrichment.hpp"

namespace lumavrik::metadata {

// Looks up every visible game not checked yet and not missing, sending "metadata-progress" on the way.
// Blocking (requests and statements run one after another); runs as one task.
Result<MetadataReport> enrich_missing_metadata(EventSink& events, const BusyRetry& busy = {});

// With a path: copies that picture into the covers folder and makes it the game's cover, answering the
// copy's path. Without: clears the cover and the checked mark, so the next run looks the game up again.
Result<std::optional<std::string>> set_game_cover(std::int64_t game_id,
                                                  const std::optional<std::string>& path);

// Clears the checked mark of one game, or of every game when no id is given.
Status reset_metadata(std::optional<std::int64_t> game_id);

}  // namespace lumavrik::metadata
