driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)
el1 = driver.find_element_by_id('p:id/title')
el1.click()
NOTE = """
el1.click()
assert el1 is not None
"""
SHOWN = """shown: """ + el1.text
print(f'{el1.text} and {NOTE}')
driver.quit()
