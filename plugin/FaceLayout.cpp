/*
 * Turns the embedded JSON description of the face into a FaceLayout and looks up the pictures it
 * names. embedded() parses the text once and hands out the shared result; parse() builds a layout
 * from any JSON value of the same shape. Controls refer to strips and images by name only, and
 * strip() and embeddedImage() resolve those names later.
 */
#include "FaceLayout.h"

#include "BinaryData.h"

namespace
{
// Expects an array of at least four numbers in the order x, y, width, height.
juce::Rectangle<int> rectangleFrom (const juce::var& v)
{
    return { static_cast<int> (v[0]), static_cast<int> (v[1]), static_cast<int> (v[2]),
             static_cast<int> (v[3]) };
}

std::vector<FaceLayout::Control> controlsFrom (const juce::var& list)
{
    std::vector<FaceLayout::Control> controls;

    // The list must be a JSON array, as its pointer is used unchecked. A missing text entry
    // becomes an empty string and a missing "popup" becomes false.
    for (const auto& c : *list.getArray())
        controls.push_back ({ c["control"].toString(), c["parameter"].toString(), c["name"].toString(),
                              c["strip"].toString(), c["image"].toString(), static_cast<bool> (c["popup"]),
                              rectangleFrom (c["bounds"]) });

    return controls;
}

// "face_layout.json" is looked up as "face_layout_json". The result is null when no resource has
// that name.
const void* resourceNamed (const juce::String& fileName, int& size)
{
    // The build names each embedded file after its file name with the dot
    // turned into an underscore.
    return BinaryData::getNamedResource (fileName.replaceCharacter ('.', '_').toRawUTF8(), size);
}
} // namespace

FaceLayout FaceLayout::parse (const juce::var& json)
{
    FaceLayout layout;
    layout.designWidth = json["design"][0];
    layout.designHeight = json["design"][1];

    if (auto* strips = json["strips"].getDynamicObject())
    {
        // Properties come in file order, so the first strip in the JSON is the one strip() falls
        // back to. "offset" and "centreOut" may be left out.
        for (const auto& [name, s] : strips->getProperties())
            layout.strips.push_back ({ name.toString(), s["image"].toString(), s["frame"][0], s["frame"][1],
                                       s["frames"], s["steps"], s.getProperty ("offset", 0.0),
                                       s.getProperty ("centreOut", false) });
    }

    layout.knobs = controlsFrom (json["knobs"]);
    layout.presetButtons = controlsFrom (json["presetButtons"]);
    layout.toggles = controlsFrom (json["toggles"]);

    layout.needleBounds = rectangleFrom (json["needle"]["bounds"]);
    layout.needleImage = json["needle"]["image"].toString();
    layout.needleFrames = json["needle"]["frames"];
    layout.presetBoxBounds = rectangleFrom (json["presetBox"]["bounds"]);
    layout.leftMeterBounds = rectangleFrom (json["meters"]["left"]);
    layout.rightMeterBounds = rectangleFrom (json["meters"]["right"]);
    return layout;
}

const FaceLayout& FaceLayout::embedded()
{
    // Later callers may keep the reference, since the static object lives until the program ends.
    static const FaceLayout layout = parse (juce::JSON::parse (
        juce::String::fromUTF8 (BinaryData::face_layout_json, BinaryData::face_layout_jsonSize)));
    return layout;
}

const FaceLayout::Strip& FaceLayout::strip (const juce::String& name) const
{
    for (const auto& s : strips)
        if (s.name == name)
            return s;

    // An unknown name stops a debug build; a release build carries on with the first strip, so the
    // list must not be empty.
    jassertfalse;
    return strips.front();
}

juce::Image embeddedImage (const juce::String& fileName)
{
    int size = 0;

    // The cache is keyed by the data's address, so repeated requests can share one decoded image.
    if (const auto* data = resourceNamed (fileName, size))
        return juce::ImageCache::getFromMemory (data, size);

    return {};
}
