// xl/metadata.xml: finding the dynamic-array block of a kept part, or adding it.
#include <gtest/gtest.h>

#include <string>

#include "save/metadata_part.h"

using save::dynamic_array_metadata;

namespace {

// Runs save::dynamic_array_metadata over metadata parts assembled from the text pieces below. The
// function returns the number of the cell block that marks a dynamic array and, if the part had no
// such block, a patched copy of the part that does. Results are compared as text, and a patched
// part is fed back in to show that a second pass changes nothing. Text that is not a metadata part
// gives no result.
constexpr const char* NS = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
// Serves both as input and as expected output, so an added type must match it attribute for
// attribute.
constexpr const char* TYPE = "<metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" "
                             "pasteValues=\"1\" merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" "
                             "clearComments=\"1\" assign=\"1\" coerce=\"1\" cellMeta=\"1\"/>";
constexpr const char* BK = "<bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties "
                           "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\" "
                           "fDynamic=\"1\" fCollapsed=\"0\"/></ext></extLst></bk>";
// A foreign type listed first pushes the dynamic-array type to place 2, so that a cell block must
// refer to it with t="2" and not t="1".
const std::string RICH_TYPE = "<metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\"/>";
const std::string RICH_FUTURE =
    "<futureMetadata name=\"XLRICHVALUE\" count=\"1\"><bk><extLst><ext uri=\"{3e2802c4}\"><xlrd:rvb i=\"0\"/></ext>"
    "</extLst></bk></futureMetadata>";
// Stands last in the parts that use it; an added cellMetadata has to go in before it, not at the
// end.
const std::string VALUES = "<valueMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></valueMetadata>";

std::string part(const std::string& body, const std::string& root = "metadata") {
    return "<?xml version=\"1.0\"?>\n<" + root + " " + NS + ">" + body + "</" + root + ">";
}

}  // namespace

TEST(SaveMetadata, DynamicArrayBlockFoundOrAdded) {
    struct Case {
        const char* name;
        std::string xml;
        // Counts the bk entries of cellMetadata from 1.
        uint32_t cm;
        std::string patched;  // empty: the part is kept as it is
    };
    // In an rc, t counts the metadata types from 1 and v the blocks of that type's futureMetadata
    // from 0. In the second case the block with t="2" is the second one, so cm is 2. In the
    // fourth, v="7" does not point at the one block there is, so a new bk with v="0" is appended,
    // the count rises to 2 and cm is 2.
    const Case cases[] = {
        {"the block the common application writes",
         part(std::string("<metadataTypes count=\"1\">") + TYPE + "</metadataTypes><futureMetadata name=\"XLDAPR\" "
              "count=\"1\">" + BK + "</futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk>"
              "</cellMetadata>"),
         1, ""},
        {"the second cell block",
         part("<metadataTypes count=\"2\">" + RICH_TYPE + TYPE + "</metadataTypes>" +
              RICH_FUTURE + "<futureMetadata name=\"XLDAPR\" count=\"1\">" + BK + "</futureMetadata>"
              "<cellMetadata count=\"2\"><bk><rc t=\"1\" v=\"0\"/></bk><bk><rc t=\"2\" v=\"0\"/></bk></cellMetadata>" +
              VALUES),
         2, ""},
        {"rich values only: type, property and cell block added after theirs",
         part("<metadataTypes count=\"1\">" + RICH_TYPE + "</metadataTypes>" + RICH_FUTURE + VALUES), 1,
         part("<metadataTypes count=\"2\">" + RICH_TYPE + TYPE + "</metadataTypes>" + RICH_FUTURE +
              "<futureMetadata name=\"XLDAPR\" count=\"1\">" + BK + "</futureMetadata><cellMetadata count=\"1\">"
              "<bk><rc t=\"2\" v=\"0\"/></bk></cellMetadata>" + VALUES)},
        {"a cell block list without ours",
         part(std::string("<metadataTypes count=\"1\">") + TYPE + "</metadataTypes><futureMetadata name=\"XLDAPR\" "
              "count=\"1\">" + BK + "</futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"7\"/></bk>"
              "</cellMetadata>"),
         2,
         part(std::string("<metadataTypes count=\"1\">") + TYPE + "</metadataTypes><futureMetadata name=\"XLDAPR\" "
              "count=\"1\">" + BK + "</futureMetadata><cellMetadata count=\"2\"><bk><rc t=\"1\" v=\"7\"/></bk>"
              "<bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata>")},
        {"an empty part", part(""), 1,
         part(std::string("<metadataTypes count=\"1\">") + TYPE + "</metadataTypes><futureMetadata name=\"XLDAPR\" "
              "count=\"1\">" + BK + "</futureMetadata><cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk>"
              "</cellMetadata>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = dynamic_array_metadata(c.xml);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->cm, c.cm);
        // A part that needs no change returns no patched text, which the empty string stands for
        // in the table.
        EXPECT_EQ(found->patched.value_or(""), c.patched);
        // A patched part holds the block: found again, unchanged.
        if (found->patched) {
            // If the added block were not recognised here, saving a file again would add another
            // one.
            auto again = dynamic_array_metadata(*found->patched);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->cm, c.cm);
            EXPECT_FALSE(again->patched);
        }
    }
    // A prefixed part gets prefixed elements.
    auto prefixed = dynamic_array_metadata("<x:metadata xmlns:x=\"m\"><x:metadataTypes count=\"0\"/></x:metadata>");
    ASSERT_TRUE(prefixed && prefixed->patched);
    EXPECT_NE(prefixed->patched->find("<x:metadataTypes count=\"1\"><x:metadataType name=\"XLDAPR\""), std::string::npos);
    EXPECT_NE(prefixed->patched->find("<x:cellMetadata count=\"1\"><x:bk><x:rc t=\"1\" v=\"0\"/></x:bk>"),
              std::string::npos);
    // The search has to recognise prefixed elements as well, or it would not find the block it has
    // just added.
    EXPECT_EQ(dynamic_array_metadata(*prefixed->patched)->cm, 1u);
    // Our own new part, and text that is no metadata part.
    auto own = dynamic_array_metadata(save::dynamic_array_metadata_xml());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->cm, 1u);
    EXPECT_FALSE(own->patched);
    // Well-formed XML with another root and text that is not XML both give an empty result, not a
    // patched part.
    EXPECT_FALSE(dynamic_array_metadata("<worksheet/>"));
    EXPECT_FALSE(dynamic_array_metadata("not xml"));
}
