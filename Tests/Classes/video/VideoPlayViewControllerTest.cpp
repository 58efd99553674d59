// The live video screen on the fake flat API.
