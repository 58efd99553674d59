// The camera list on the fake flat API.
