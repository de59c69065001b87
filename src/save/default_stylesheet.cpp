#include "save/default_stylesheet.h"

namespace save {

// One font, the two fills every reader expects (none and gray125), one border,
// one cell style format, one cell format and the Normal style.
const std::string_view DEFAULT_STYLESHEET =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "<fonts><font/></fonts>\n"
    "<fills><fill><patternFill/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>\n"
    "<borders><border/></borders>\n"
    "<cellStyleXfs><xf/></cellStyleXfs>\n"
    "<cellXfs><xf/></cellXfs>\n"
    "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n"
    "</styleSheet>\n";

}  // namespace save
