#pragma once

#include "PresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The preset bar's drop-down: lists the preset folder as a menu (sub-folders
    as sub-menus), loads the picked file, and marks the current preset as
    modified when anything else in the state changes while it exists.

    The preset bar's four buttons call saveClicked(), deleteClicked(),
    previousClicked() and nextClicked().
*/
class PresetBox : public juce::ComboBox, public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& manager);
    ~PresetBox() override;

    /** Rebuilds the menu from disk and shows the current preset's name. */
    void refreshMenu();

    /** Fills the menu with the presets and sub-folders of the folder, and
        appends the listed files to the manager's list. */
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    /** Binds the two property views to the current state tree. */
    void updateValueRefs();

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    /** Saves to a file the user picks, then rebuilds the menu. */
    void saveClicked();

    /** Deletes the selected preset's file without asking. */
    void deleteClicked();

    /** Selects and loads the previous entry, wrapping to the last. */
    void previousClicked();

    /** Selects and loads the next entry, wrapping to the first. */
    void nextClicked();

    static constexpr const char* textWhenNothingSelected = "No Preset Selected";
    static constexpr const char* textWhenNoPresets = "No Presets In Directory";
    static constexpr const char* modifiedMarker = "*";

private:
    void loadSelectedPreset();
    void loadFile (const juce::File& file);
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder, juce::StringArray& foldersOnPath);

    ProcessorPresetManager& manager;
    bool loading = false;
    int nextItemId = 1;
    juce::Value modifiedView, currentView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
