# Warnings for every target of this project; third-party headers come in as system includes.
add_compile_options(-Wall -Wextra -Wpedantic)
