-- Texts of the game phase, as the sample patch set delivers them.
return {
    subtitle = "Patched content: a new star",
}
