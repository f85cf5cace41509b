-- AWS CLI: the settings file (regions, output, named profiles) where $AWS_CONFIG_FILE names it or in ~/.aws.
-- The credentials file holds access keys: it is a profile of its own that stays off until the user enables
-- it. The login and command caches are left out.
sb_profile({
    name = "AWS CLI",
    description = "AWS CLI settings and named profiles",
    icon = "aws.svg",
    files = {"%AWS_CONFIG_FILE%", "%USERPROFILE%/.aws/config"},
})
sb_profile({
    name = "AWS CLI (credentials)",
    description = "AWS CLI access keys (off until enabled)",
    icon = "aws.svg",
    files = {"%AWS_SHARED_CREDENTIALS_FILE%", "%USERPROFILE%/.aws/credentials"},
    off = true,
})
