-- Texts of the game phase that the sample patch set replaces (script/banner.lua, found through the store).
return {
    subtitle = "Packaged content",
}
