#pragma once
// A colour as the settings store it: the keyed archive of a colour object (device RGB components
// as text). Reading answers nullopt for damaged or foreign data.
#include <optional>

#include "engine/TLColor.h"
#include "platform/foundation/PropertyList.h"

namespace tl {

Bytes archivedColorData(const TLColor& color);
std::optional<TLColor> colorFromArchivedData(const Bytes& data);

} // namespace tl
