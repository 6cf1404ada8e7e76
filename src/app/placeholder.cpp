// Replaced by the app sources.
