#!/usr/bin/env python3
"""Portraits, covers, the cover prompt and the style guess end to end: velmora-testhost with the cloud
image service and the language model at velmora-fakes.

usage: assistant_images.py <velmora-testhost> <velmora-fakes> <scratch dir>
"""
import json
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testhost"))
import hostlib  # noqa: E402

host_binary, fakes_binary, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
checks = hostlib.Checks()
check = checks.check

fakes = hostlib.Fakes(fakes_binary, ["ollama", "cloud"])
host = None
try:
    # The image host is the cloud's loopback fake.
    host = hostlib.Host(host_binary, os.path.join(scratch, "data"), services=fakes.services(),
                        flags=["--allow-loopback-fetch"])
    ollama, cloud = fakes["ollama"], fakes["cloud"]
    host.set_session("session-1")
    cloud.accept_token("session-1")

    book = host.ok(checks, "create_book", title="The Harbour")
    host.ok(checks, "update_book_metadata", bookId=book, title="The Harbour", genre="Noir", language="French")
    mara = host.ok(checks, "create_character", bookId=book, title="Mara")
    image = cloud.url + "/files/a.png"

    # A portrait and a cover from a 2xx image: the exact bytes and the metadata are stored.
    check(host.ok(checks, "generate_character_image", nodeId=mara, prompt="A sailor", style="Ink") == image,
          "portrait answers the address")
    check(host.ok(checks, "generate_book_cover", bookId=book, prompt="Waves", style="") == image,
          "cover answers the address")
    served = cloud.requests_to("/files/a.png")
    check(len(served) == 2 and all("authorization" not in r["headers"] for r in served), "no token to the host")
    expected_bytes = list(hostlib.http_request(image)[1])
    profile = host.ok(checks, "get_character_profile", nodeId=mara)
    cover = host.ok(checks, "get_book_cover", bookId=book)
    check(profile["image_data"] == expected_bytes, f"portrait bytes: {profile['image_data']}")
    check(profile["image_metadata"] == '{"prompt":"A sailor","style_preset":"Ink"}', f"portrait: {profile}")
    check(cover["image_data"] == expected_bytes, f"cover bytes: {cover['image_data']}")
    check(cover["image_metadata"] == '{"prompt":"Waves","style_preset":""}', f"cover: {cover}")
    prompt = json.loads(cloud.requests_to("/ai/image")[-1]["body"])["prompt"]
    check(prompt == "Waves Title: The Harbour. Genre: Noir. Theme: . Description: .. Style: . High quality, "
                    "professional book cover design, typography text.", f"cover image prompt: {prompt}")

    # A 404 page and the service's own failures store nothing.
    failures = [("url", "missing.png", "Failed to download generated image: HTTP 404 Not Found"),
                ("url", "to-file.png",
                 "Failed to download generated image: only http and https addresses can be downloaded"),
                ("empty_list", "a.png", "No image returned from generation service."),
                ("empty_url", "a.png", "Failed to allow image generation"),
                ("busy", "a.png", "Generation failed: busy")]
    for reply, file, expected in failures:
        cloud.image_reply(reply, file)
        got = host.err(checks, "generate_character_image", nodeId=mara, prompt="Other", style="Oil")
        check(got == expected, f"portrait {reply} {file}: {got}")
        got = host.err(checks, "generate_book_cover", bookId=book, prompt="Other", style="Oil")
        check(got == expected, f"cover {reply} {file}: {got}")
    check(host.ok(checks, "get_character_profile", nodeId=mara) == profile, "portrait kept")
    check(host.ok(checks, "get_book_cover", bookId=book) == cover, "cover kept")

    # The model helpers answer trimmed; the provider is checked before the image.
    host.ok(checks, "set_llm_provider", providerConfig=json.dumps(
        {"type": "Ollama", "base_url": ollama.url, "model": "llava"}))
    check(host.err(checks, "ai_guess_style_from_image", bookId=book) == "No image data provided for style guessing",
          "style guess without image")
    ollama.reply_with(["\n  Charcoal sketch, hard side light.  \n"])
    check(host.ok(checks, "ai_guess_style_from_image", bookId=book, imageData="aGk=") ==
          "Charcoal sketch, hard side light.", "style guess answer")
    sent = json.loads(ollama.requests_to("/api/generate")[-1]["body"])
    check(sent.get("images") == ["aGk="], f"image sent: {sent.get('images')}")
    ollama.reply_with(["A lone lighthouse in fog. "])
    check(host.ok(checks, "ai_suggest_cover_prompt", bookId=book) == "A lone lighthouse in fog.", "cover prompt")
    sent = json.loads(ollama.requests_to("/api/generate")[-1]["body"])["prompt"]
    check("IMPORTANT: You must respond in French." in sent and "Title: The Harbour\nGenre: Noir\n" in sent,
          "cover prompt request")
finally:
    if host:
        check(host.stop() == 0, "test host stops on SIGTERM")
    check(fakes.stop() == 0, "fakes stop on SIGTERM")

shutil.rmtree(scratch, ignore_errors=True)
checks.finish("assistant images")
